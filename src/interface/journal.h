// The evaluation journal of a run: a file holding what decides the run (its
// header) and then, in order, every answer the run received from the caller's
// callbacks (with the point it was asked at), every reading of the clock and
// every force stop. A run with a journal that has records answers its
// requests from them, checking each point bit for bit, and goes on live,
// appending, once they are used up. The format is documented in
// docs/journal.md.
#ifndef ZEFRA_INTERFACE_JOURNAL_H
#define ZEFRA_INTERFACE_JOURNAL_H

#include <zefra.h>

#include "support/clock_hook.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zefra_internal {

// Who a function record answers for.
enum class Owner : std::uint8_t { Objective = 0, Inequality = 1, Equality = 2 };

// The request a run in ask mode ended on, kept in the optimizer until the
// caller supplies its values (zefra_tell) or the next run.
struct PendingRequest {
    unsigned count = 0;          // points (0: none); more than one only for a batch
    bool batch = false;          // the points of one call of the batch evaluator
    bool gradient = false;       // the objective's gradient is wanted
    bool constraints = false;    // the constraint values are wanted
    bool constraint_gradients = false;
    std::vector<double> points;  // count * n
    // The journal as the run left it, which the values must extend: its size
    // and its last record's checksum.
    unsigned long long journal_size = 0;
    std::uint32_t last_checksum = 0;
};

// The bytes of a journal's file as they were when it was opened, mapped
// read-only (so that a long journal costs no copy in memory).
class FileImage {
public:
    FileImage() = default;
    ~FileImage() { release(); }
    FileImage(const FileImage &) = delete;
    FileImage &operator=(const FileImage &) = delete;
    bool map(int fd);  // false (errno set) when the file cannot be read
    void release();
    void shorten(std::size_t size) { size_ = size < size_ ? size : size_; }
    const unsigned char *data() const { return p_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const unsigned char &operator[](std::size_t i) const { return p_[i]; }

private:
    unsigned char *p_ = nullptr;
    std::size_t size_ = 0, mapped_ = 0;
};

class Journal final : public ClockHook {
public:
    // What a request finds in the record.
    enum class Answer {
        Recorded,  // the record answered it (values filled)
        Live,      // the record is used up: call the caller's callback and record the answer
        Stop,      // the run must end (a mismatch, a failed write, or ask mode)
    };

    // Opens the journal of opt (its journal path set) for a run from x, checks
    // it against the run, seeds or restores the generator. On failure the
    // message is set on opt and null is returned with the code in *result.
    static std::unique_ptr<Journal> open(zefra_opt opt, const double *x, zefra_result *result);
    ~Journal();
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;

    // A function request: the objective (m = 1) or a constraint record.
    Answer function(Owner owner, unsigned index, unsigned m, unsigned n, const double *x,
                    double *values, double *grad);
    void record_function(Owner owner, unsigned index, unsigned m, unsigned n, const double *x,
                         const double *values, const double *grad);
    Answer batch(unsigned m, unsigned n, const double *x, double *values);
    void record_batch(unsigned m, unsigned n, const double *x, const double *values);
    Answer precondition(Owner owner, unsigned index, unsigned n, const double *x, const double *v,
                        double *vpre);
    void record_precondition(Owner owner, unsigned index, unsigned n, const double *x,
                             const double *v, const double *vpre);
    // A force stop the caller requested in a callback (value: the flag).
    void record_stop(int value);
    // The live callback just called could not answer (ZEFRA_FORCE_STOP_UNANSWERED):
    // the journal records nothing more of this run.
    void abandon() { abandoned_ = true; }
    // After an answer from the record: the force stop recorded after it, if any (else 0).
    int recorded_stop();

    // Ends the run: the result the caller gets (a failure of the journal
    // overrides the method's), the end record when the run went live.
    zefra_result finish(zefra_result result, const double *x, double f);

    double seconds(double timer) override;

private:
    Journal() = default;
    bool load(zefra_opt opt, const std::string &header, zefra_result *result);
    bool write_record(unsigned char type, const std::vector<unsigned char> &payload);
    void fail(const char *format, ...);
    void go_live();
    const unsigned char *next_record(unsigned char type, std::size_t *size);
    Answer from_answers(Owner owner, unsigned index, unsigned m, unsigned n, const double *x,
                        double *values, double *grad);
    Answer ask(unsigned count, unsigned n, const double *x, bool batch, bool gradient);
    std::vector<unsigned char> &payload_scratch();

    zefra_opt opt_ = nullptr;  // the caller's optimizer
    std::string path_;
    int fd_ = -1;
    int owner_ = 0;  // the process that opened it
    bool sync_ = false;
    bool ask_ = false;
    FileImage data_;                   // the file's records as they were at open
    std::size_t cursor_ = 0;           // the next record to replay
    std::size_t end_ = 0;              // the end of the valid records
    unsigned long long record_ = 0;    // number of the next record (the header is 0)
    bool live_ = false;
    bool failed_ = false;
    bool pending_ = false;
    bool abandoned_ = false;
    std::string message_;
    std::size_t answers_ = 0;  // offset of the answers record in use (0: none)
    bool answers_objective_taken_ = false;  // its objective value was handed to the run
    double clock_offset_ = 0;  // live time = timer + offset
    double last_time_ = 0;     // the last time replayed
    ClockHook *previous_hook_ = nullptr;
    bool hook_installed_ = false;
    std::vector<unsigned char> buffer_, payload_;
};

// Appends the values of the pending request to opt's journal.
zefra_result tell_journal(zefra_opt opt, const double *values, const double *gradient,
                          const double *constraints, const double *constraint_gradients);

}  // namespace zefra_internal

#endif
