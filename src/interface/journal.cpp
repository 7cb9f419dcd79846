// The evaluation journal: header, records, replay and the ask mode.
#include "interface/journal.h"

#include "interface/optimizer.h"
#include "support/generator.h"

#include <zefra/ags.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace zefra_internal {

namespace {

// The first eight bytes of the file, without a terminating zero. Records start right after them,
// so none sits at offset 0 and answers_ can use 0 for "no set of values in use".
constexpr char kMagic[8] = {'Z', 'E', 'F', 'R', 'A', 'J', 'N', 'L'};
// Written in the first line of the header and checked by load, which refuses a journal with
// another number.
constexpr int kFormat = 1;
// A record is its size (4 bytes), the complement (4), the type (1), the payload and the checksum
// (4). The size counts type and payload, so a record takes kFrame + size bytes: a clock reading
// with its 8-byte double has size 9 and takes 21 bytes.
constexpr std::size_t kFrame = 12;  // size, its complement and the checksum

// Record types.
constexpr unsigned char kHeader = 'H', kFunction = 'F', kBatch = 'B', kPrecondition = 'P',
                        kTime = 'T', kStop = 'S', kAnswers = 'A', kEnd = 'E';

// Flags of the function and answers records.
constexpr unsigned char kWithGradient = 1, kWithConstraints = 2;

// ---------------------------------------------------------------------------
// CRC-32 (the polynomial of zlib and PNG) of the record's type and payload.

struct CrcTable {
    std::uint32_t t[8][256];  // t[s][b]: byte b followed by s zero bytes
    // Row t[0] is the table for a single byte, eight shift steps per entry. The other rows derive
    // from it, one zero byte further per row, so t[0] has to be complete before the second loop
    // starts.
    CrcTable() {
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[0][i] = c;
        }
        for (std::uint32_t i = 0; i < 256; ++i)
            for (int s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xff];
    }
};
// Built during static initialization and constant afterwards, so threads can share it without a
// lock.
const CrcTable kCrc;

// Puts the number together byte by byte, so p needs no alignment.
std::uint32_t load32(const unsigned char *p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Eight bytes a step (slicing by eight), then byte by byte.
std::uint32_t crc32(const unsigned char *p, std::size_t size) {
    const auto &t = kCrc.t;
    std::uint32_t c = 0xffffffffu;
    // The running value is folded into the first four bytes of the step. The first byte has seven
    // more after it and goes through t[7], the last one has none and goes through t[0].
    for (; size >= 8; size -= 8, p += 8) {
        const std::uint32_t lo = c ^ load32(p), hi = load32(p + 4);
        c = t[7][lo & 0xff] ^ t[6][(lo >> 8) & 0xff] ^ t[5][(lo >> 16) & 0xff] ^ t[4][lo >> 24] ^
            t[3][hi & 0xff] ^ t[2][(hi >> 8) & 0xff] ^ t[1][(hi >> 16) & 0xff] ^ t[0][hi >> 24];
    }
    // The zero to seven bytes left over. This loop alone would give the same checksum for the
    // whole buffer, just more slowly.
    for (; size > 0; --size, ++p) c = t[0][(c ^ *p) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

// ---------------------------------------------------------------------------
// Little-endian fields (the library's platforms are little-endian; the bytes
// are copied as they are).

template <typename T>
void put(std::vector<unsigned char> &b, T v) {
    // Appends the bytes of v. They are copied with memcpy because the position in the buffer need
    // not suit the alignment of T, which has to be a plain type.
    const std::size_t at = b.size();
    b.resize(at + sizeof(T));
    std::memcpy(&b[at], &v, sizeof(T));
}

void put_doubles(std::vector<unsigned char> &b, const double *v, std::size_t count) {
    // For zero doubles &b[at] would index past the end of the vector, and v may be null.
    if (count == 0) return;
    const std::size_t at = b.size();
    b.resize(at + sizeof(double) * count);
    std::memcpy(&b[at], v, sizeof(double) * count);
}

// Reads fields from a record's payload; every read checks the size.
class Fields {
public:
    // A view of the payload, which has to outlive the object. p may be null with a size of 0: get
    // then fails before it reads.
    Fields(const unsigned char *p, std::size_t size) : p_(p), left_(size) {}
    template <typename T>
    bool get(T &v) {
        // On failure neither v nor the position changes, so a caller can keep a default in v, as
        // recorded_stop does.
        if (left_ < sizeof(T)) return false;
        std::memcpy(&v, p_, sizeof(T));
        p_ += sizeof(T);
        left_ -= sizeof(T);
        return true;
    }
    // The address of count doubles (unaligned: read with memcpy), or null.
    const unsigned char *doubles(std::size_t count) {
        // Dividing what is left avoids the overflow that multiplying a count from the file could
        // cause. With 20 bytes left, 2 doubles pass and 3 do not.
        if (count > left_ / sizeof(double)) return nullptr;
        const unsigned char *at = p_;
        p_ += sizeof(double) * count;
        left_ -= sizeof(double) * count;
        return at;
    }

private:
    const unsigned char *p_;
    std::size_t left_;
};

// Compares bits, not values: 0.0 and -0.0 differ, and a NaN matches itself when its bits agree. A
// replayed run has to ask for exactly the recorded points, so a difference in the last bit is a
// mismatch.
bool same_doubles(const unsigned char *recorded, const double *x, std::size_t count) {
    return count == 0 || std::memcmp(recorded, x, sizeof(double) * count) == 0;
}

void copy_doubles(double *to, const unsigned char *recorded, std::size_t count) {
    if (count > 0) std::memcpy(to, recorded, sizeof(double) * count);
}

// Words for the messages of next_record, which name both what the journal holds and what the run
// asked for.
const char *kind_name(unsigned char type) {
    switch (type) {
    case kFunction: return "function value";
    case kBatch: return "batch";
    case kPrecondition: return "preconditioner product";
    case kTime: return "clock reading";
    case kStop: return "force stop";
    case kAnswers: return "set of values";
    case kEnd: return "end of the run";
    default: return "record";
    }
}

// ---------------------------------------------------------------------------
// The header: one line per setting, "key value ...", doubles in C99 hex form
// (exact).

void append(std::string &s, const char *format, ...) {
    // Output beyond 127 characters is cut, and a formatting error adds nothing. Callers therefore
    // pass short pieces; parameter names, which have no fixed length, are added character by
    // character in append_name.
    char buf[128];
    va_list ap;
    va_start(ap, format);
    const int len = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (len > 0) s.append(buf, static_cast<std::size_t>(len) < sizeof buf ? len : sizeof buf - 1);
}

void append_double(std::string &s, double v) {
    // Spelled out so that the header does not depend on how the C library prints these values,
    // such as the sign of a NaN.
    if (std::isnan(v))
        s += " nan";
    else if (std::isinf(v))
        s += v > 0 ? " inf" : " -inf";
    else
        append(s, " %a", v);
}

void line(std::string &s, const std::string &prefix, const char *key) {
    s += prefix;
    s += key;
}

// Writes a vector as one line. A null array gives "none", so an unset vector differs from one of
// zeros. With glibc, lower bounds 0 and 0.5 give "lower_bounds 0x0p+0 0x1p-1".
void doubles_line(std::string &s, const std::string &prefix, const char *key, const double *v,
                  unsigned n) {
    line(s, prefix, key);
    if (!v) s += " none";
    for (unsigned i = 0; v && i < n; ++i) append_double(s, v[i]);
    s += '\n';
}

void double_line(std::string &s, const std::string &prefix, const char *key, double v) {
    doubles_line(s, prefix, key, &v, 1);
}

void integer_line(std::string &s, const std::string &prefix, const char *key, long long v) {
    line(s, prefix, key);
    append(s, " %lld\n", v);
}

// A parameter name with spaces, '%' and control bytes written as %XX.
void append_name(std::string &s, const char *name) {
    // A blank in a name would shift the fields of its line and a newline would split it; '%' is
    // escaped too, to keep the result unambiguous. The name "a b" becomes "a%20b". The bytes are
    // read as unsigned, so that those from 0x80 up do not count as control bytes.
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(name); *c; ++c) {
        if (*c <= ' ' || *c == '%' || *c == 0x7f)
            append(s, "%%%02X", *c);
        else
            s += static_cast<char>(*c);
    }
}

void constraint_lines(std::string &s, const std::string &prefix, const char *key,
                      const zefra_constraint *records, unsigned count) {
    // One line per constraint record: components, kind, and a tolerance per component, zeros where
    // there is no array. The functions themselves cannot be compared, so a changed one shows
    // later, when a replayed point differs.
    for (unsigned i = 0; i < count; ++i) {
        const zefra_constraint &c = records[i];
        line(s, prefix, key);
        append(s, " %u %s%s", c.m, c.mf ? "vector" : "scalar", c.pre ? " preconditioned" : "");
        for (unsigned k = 0; k < c.m; ++k) append_double(s, c.tol ? c.tol[k] : 0.0);
        s += '\n';
    }
}

// What decides a run of opt, under the key prefix (the local optimizer's lines
// start with "local.").
void describe_settings(std::string &s, const zefra_opt opt, const std::string &prefix) {
    // A new setting that can change the course of a run needs a line here, or a journal could be
    // replayed under another value. Changing the text of an existing line makes journals already
    // written differ, and load then refuses them.
    const unsigned n = opt->n;
    integer_line(s, prefix, "algorithm", static_cast<long long>(opt->algorithm));
    integer_line(s, prefix, "n", n);
    doubles_line(s, prefix, "lower_bounds", opt->lb, n);
    doubles_line(s, prefix, "upper_bounds", opt->ub, n);
    // The presence of a callback is written as 0 or 1, not as an address, which may change from
    // process to process.
    integer_line(s, prefix, "maximize", opt->maximize != 0);
    integer_line(s, prefix, "preconditioner", opt->pre != nullptr);
    double_line(s, prefix, "stopval", opt->stopval);
    double_line(s, prefix, "ftol_rel", opt->ftol_rel);
    double_line(s, prefix, "ftol_abs", opt->ftol_abs);
    double_line(s, prefix, "xtol_rel", opt->xtol_rel);
    doubles_line(s, prefix, "xtol_abs", opt->xtol_abs, n);
    doubles_line(s, prefix, "x_weights", opt->x_weights, n);
    integer_line(s, prefix, "maxeval", opt->maxeval);
    double_line(s, prefix, "maxtime", opt->maxtime);
    integer_line(s, prefix, "population", opt->population);
    integer_line(s, prefix, "vector_storage", opt->vector_storage);
    doubles_line(s, prefix, "initial_step", opt->dx, n);
    for (unsigned i = 0; i < opt->nparams; ++i) {
        line(s, prefix, "parameter ");
        append_name(s, opt->params[i].name);
        append_double(s, opt->params[i].val);
        s += '\n';
    }
    constraint_lines(s, prefix, "inequality", opt->fc, opt->m);
    constraint_lines(s, prefix, "equality", opt->h, opt->p);
    // The prefix grows with the recursion: the local optimizer's algorithm has the key
    // "local.algorithm", and one nested inside it "local.local.algorithm".
    if (opt->local_opt) describe_settings(s, opt->local_opt, prefix + "local.");
}

// Builds the text that load compares with the header in the file: format, library, settings,
// starting point and global defaults. The seed and generator lines are missing on purpose; load
// appends them when it creates a journal.
std::string describe_run(const zefra_opt opt, const double *x) {
    std::string s;
    // Has to stay the first line, since format_of looks for it at the start of the text.
    append(s, "zefra-journal %d\n", kFormat);
    int major, minor, patch;
    zefra_version(&major, &minor, &patch);
    append(s, "library %d.%d.%d\n", major, minor, patch);
    describe_settings(s, opt, "");
    doubles_line(s, "", "x0", x, opt->n);
    integer_line(s, "", "batch", opt->bf != nullptr);
    // These are globals, not fields of opt, so describe_settings does not cover them.
    append(s, "defaults %d %d %d %u\n", static_cast<int>(zefra_local_search_alg_deriv),
           static_cast<int>(zefra_local_search_alg_nonderiv), zefra_local_search_maxeval,
           zefra_stochastic_population);
    s += "ags";
    append_double(s, ags_eps);
    append_double(s, ags_r);
    append_double(s, eps_res);
    append(s, " %d %d\n", evolvent_density, ags_refine_loc);
    return s;
}

// Saves the position and the state words in the form parse_generator reads back. A resumed run
// needs the full state to draw the random numbers the recorded run drew.
void append_generator(std::string &s, const GeneratorState &g) {
    append(s, "generator %d", g.mti);
    for (int i = 0; i < kGeneratorWords; ++i) append(s, " %08" PRIx32, g.mt[i]);
    s += '\n';
}

// Reads what append_generator wrote. False means that the line is missing, too short or has a
// position out of range; g may then be partly filled and must not be used.
bool parse_generator(const std::string &text, GeneratorState &g) {
    // The leading newline ties the match to the start of a line. The 11 skipped below is the
    // length of the search text.
    const std::size_t at = text.find("\ngenerator ");
    if (at == std::string::npos) return false;
    const char *p = text.c_str() + at + 11;
    char *end;
    g.mti = static_cast<int>(std::strtol(p, &end, 10));
    if (end == p || g.mti < 0 || g.mti > kGeneratorWords + 1) return false;
    for (int i = 0; i < kGeneratorWords; ++i) {
        // strtoul leaves end behind the word it read, which is where the next one starts; end == p
        // means that no number was left.
        p = end;
        const unsigned long w = std::strtoul(p, &end, 16);
        if (end == p) return false;
        g.mt[i] = static_cast<std::uint32_t>(w);
    }
    g.seeded = 1;
    return true;
}

// Lines of a header text.
std::vector<std::string> header_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a newline is kept, while a final newline does not produce an empty
        // line.
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Without a blank, find returns npos and the whole line is the key.
std::string key_of(const std::string &line) { return line.substr(0, line.find(' ')); }

// Lines that are recorded but do not make another run: the library that
// wrote the journal, and the generator (a resumed run takes the journal's).
bool compared(const std::string &line) {
    // The run's text has no seed or generator line while a journal has both, so comparing them
    // would make a matching journal look different.
    const std::string key = key_of(line);
    return key != "library" && key != "seed" && key != "generator";
}

// The first setting in which the two headers differ, or "" when none: the
// lines of each key are compared, key after key in the order they appear, so
// that a line one header has and the other lacks is named itself.
std::string first_difference(const std::string &journal, const std::string &run) {
    // keys takes each compared key once, the journal's first and then those found just in the run.
    // Keys such as "inequality" can have several lines, and these are compared as a list: one
    // constraint more in the run makes the result "inequality".
    const std::vector<std::string> a = header_lines(journal), b = header_lines(run);
    std::vector<std::string> keys;
    for (const auto *lines : {&a, &b})
        for (const auto &l : *lines)
            if (compared(l) && std::find(keys.begin(), keys.end(), key_of(l)) == keys.end())
                keys.push_back(key_of(l));
    auto lines_of = [](const std::vector<std::string> &lines, const std::string &key) {
        std::vector<std::string> out;
        for (const auto &l : lines)
            if (key_of(l) == key) out.push_back(l);
        return out;
    };
    for (const auto &key : keys)
        if (lines_of(a, key) != lines_of(b, key)) return key;
    return "";
}

// Returns -1 when the text does not begin like a header; 14 is the length of the text looked for.
// atoi stops at the newline, so "zefra-journal 1" gives 1.
int format_of(const std::string &header) {
    if (header.compare(0, 14, "zefra-journal ") != 0) return -1;
    return std::atoi(header.c_str() + 14);
}

bool all_zero(const unsigned char *p, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i)
        if (p[i]) return false;
    return true;
}

// write may take fewer bytes than asked or be interrupted by a signal, and the loop goes on in
// both cases. On false errno holds the reason, and part of the data may already be in the file.
bool write_all(int fd, const unsigned char *p, std::size_t size) {
    while (size > 0) {
        const ssize_t w = ::write(fd, p, size);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        size -= static_cast<std::size_t>(w);
    }
    return true;
}

// Builds one whole record in out, replacing what it held. Records are appended in one piece, so a
// process that ends in the middle leaves a cut record at the end of the file, the case
// scan_records allows for.
void frame(std::vector<unsigned char> &out, unsigned char type,
           const std::vector<unsigned char> &payload) {
    const std::uint32_t size = static_cast<std::uint32_t>(payload.size() + 1);
    out.clear();
    out.reserve(payload.size() + kFrame + 1);
    put(out, size);
    // The complement makes the size checkable by itself, before it is used to find the checksum.
    put(out, ~size);
    out.push_back(type);
    out.insert(out.end(), payload.begin(), payload.end());
    // Covers the type and the payload, from offset 8 on. The two size fields are outside it and
    // check each other.
    put(out, crc32(&out[8], size));
}

// How a scan of the records ended.
enum class Scan { Clean, TornTail, Damaged };

// Walks the records from `at` (after the magic); end receives the end of the
// last valid one, count the number of valid records.
Scan scan_records(const FileImage &d, std::size_t at, std::size_t *end,
                  unsigned long long *count) {
    *count = 0;
    // A return from inside the loop leaves end at the start of the record that failed and count at
    // its number, the header being record 0; load puts both into its message. Everything before
    // end is intact, so a torn tail can be cut off there.
    while (at < d.size()) {
        *end = at;
        const std::size_t left = d.size() - at;
        // Not even the two size fields are whole: the last write was cut inside them.
        if (left < 8) return Scan::TornTail;
        std::uint32_t size, check;
        std::memcpy(&size, &d[at], 4);
        std::memcpy(&check, &d[at + 4], 4);
        // Sizes that contradict each other mean damage, unless the rest of the file is zeros, as
        // can remain when a crash kept the file's new length but not its data.
        if (check != ~size || size == 0)
            return all_zero(&d[at], left) ? Scan::TornTail : Scan::Damaged;
        // With 8 to 11 bytes left the subtraction wraps to a huge number and the first test lets
        // the record through; the second one catches it. Together they keep the checksum read
        // below inside the file.
        if (size > left - kFrame || left < kFrame) return Scan::TornTail;
        std::uint32_t crc;
        std::memcpy(&crc, &d[at + 8 + size], 4);
        // A wrong checksum on the last record counts as an unfinished write. With more data behind
        // it, the record had once been written whole, so this is damage.
        if (crc != crc32(&d[at + 8], size))
            return at + kFrame + size == d.size() ? Scan::TornTail : Scan::Damaged;
        at += kFrame + size;
        ++*count;
    }
    *end = at;
    return Scan::Clean;
}

// The descriptors of the journals the process holds open and locked. A
// process forked while a run holds one (a pool of workers the batch evaluator
// starts) closes its copies at once: it must never keep its parent's lock
// after the run, nor write the journal. Slots hold fd + 1 (0: free), so that
// the child's handler needs no lock.
constexpr int kForkSlots = 64;
std::atomic<int> open_journals[kForkSlots];

// exchange empties the slot while reading it, so a descriptor is closed once. In the child a mutex
// could stay locked for good if another thread held it at the fork, hence atomics.
void close_journals_in_child() {
    for (std::atomic<int> &slot : open_journals) {
        const int v = slot.exchange(0);
        if (v > 0) ::close(v - 1);
    }
}

// The handler is registered once per process, however many journals are opened. The exchange
// claims a free slot atomically, so that runs in two threads cannot take the same one. There is
// room for 64 descriptors; a further one is not entered.
void note_open(int fd) {
    static std::once_flag once;
    std::call_once(once, [] { pthread_atfork(nullptr, nullptr, close_journals_in_child); });
    for (std::atomic<int> &slot : open_journals) {
        // Set anew for each slot, because a failed exchange writes the slot's value into it.
        int free = 0;
        if (slot.compare_exchange_strong(free, fd + 1)) return;
    }
}

// The slot is cleared before the close. The system may give the same number to another file right
// after it, and a forked child would then close that one.
void close_locked(int fd) {
    for (std::atomic<int> &slot : open_journals) {
        int mine = fd + 1;
        if (slot.compare_exchange_strong(mine, 0)) break;
    }
    // The lock belongs to the open file, which a process forked during the
    // run may still share until its handler closes its copy: unlock it
    // explicitly, then close.
    flock(fd, LOCK_UN);
    ::close(fd);
}

// Takes the lock, waiting a little while another holds it: a process forked
// during the previous run holds a copy of the descriptor until its first
// instructions close it (see close_journals_in_child).
bool lock_briefly(int fd) {
    constexpr int kAttempts = 50;  // about 50 ms
    for (int attempt = 0;; ++attempt) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        // An error other than a held lock ends the wait at once. The caller tells the two apart by
        // errno, so nothing that could change it may run before the return.
        if (errno != EWOULDBLOCK || attempt == kAttempts) return false;
        // One millisecond.
        const struct timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
}

// Opens and locks path; -1 with the message set on failure.
int open_locked(zefra_opt opt, const char *path, zefra_result *result) {
    // Creates a missing file, so that a first and a resumed run open alike; load tells them apart
    // by the content. O_CLOEXEC keeps the descriptor, and with it the lock, out of programs
    // started by exec.
    const int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        zefra_set_errmsg(opt, "cannot open the journal %s: %s", path, std::strerror(errno));
        *result = ZEFRA_INVALID_ARGS;
        return -1;
    }
    if (!lock_briefly(fd)) {
        // Kept because close may change errno.
        const int e = errno;
        ::close(fd);
        if (e == EWOULDBLOCK)
            zefra_set_errmsg(opt, "the journal %s is in use by another run", path);
        else
            zefra_set_errmsg(opt, "cannot lock the journal %s: %s", path, std::strerror(e));
        *result = ZEFRA_INVALID_ARGS;
        return -1;
    }
    // From here on the descriptor has to be closed by close_locked, which also frees its slot.
    note_open(fd);
    return fd;
}

// Counts components, not records: a vector constraint of 3 and a scalar one make 4.
unsigned constraint_components(const zefra_opt opt) {
    return zefra_count_constraints(opt->m, opt->fc) + zefra_count_constraints(opt->p, opt->h);
}

// The end of the journal open on fd: its size and its last record's
// checksum (the file's last four bytes); false (errno set) when unreadable.
bool journal_end(int fd, unsigned long long *size, std::uint32_t *checksum) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    *size = static_cast<unsigned long long>(st.st_size);
    *checksum = 0;
    unsigned char crc[4];
    // Less than the magic and an empty frame, 20 bytes, cannot hold a record, so the checksum
    // stays 0.
    if (st.st_size < static_cast<off_t>(sizeof kMagic + kFrame)) return true;
    // pread leaves the file position alone, where the run's next record goes.
    if (pread(fd, crc, sizeof crc, st.st_size - static_cast<off_t>(sizeof crc)) !=
        static_cast<ssize_t>(sizeof crc))
        return false;
    *checksum = load32(crc);
    return true;
}

// Whether the journal open on fd ends where it ended when the run made the
// pending request: nothing was appended (or cut) since.
bool ends_as_when_asked(int fd, const PendingRequest &p) {
    // An appended record changes the size. A journal cut and extended again to the same size will
    // almost certainly end in another checksum.
    unsigned long long size;
    std::uint32_t checksum;
    return journal_end(fd, &size, &checksum) && size == p.journal_size &&
           checksum == p.last_checksum;
}

}  // namespace

// ---------------------------------------------------------------------------
// Opening

bool FileImage::map(int fd) {
    // Drops an earlier mapping first, so the object can be reused. An empty file is a success
    // without a mapping, since mmap refuses a length of 0. On false errno holds the reason.
    release();
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    if (st.st_size == 0) return true;
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    void *p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) return false;
    p_ = static_cast<unsigned char *>(p);
    size_ = mapped_ = size;
    return true;
}

void FileImage::release() {
    // munmap needs the length that was mapped, which is kept apart from size_.
    if (p_) munmap(p_, mapped_);
    p_ = nullptr;
    size_ = mapped_ = 0;
}

// Returns a Journal ready to replay or record, or null with result set when the file cannot be
// used. On an early return the unique_ptr destroys the half-built object, and the destructor
// closes the descriptor if there is one.
std::unique_ptr<Journal> Journal::open(zefra_opt opt, const double *x, zefra_result *result) {
    *result = ZEFRA_SUCCESS;
    std::unique_ptr<Journal> j;
    try {
        j.reset(new Journal());
        j->opt_ = opt;
        j->path_ = opt->journal_path;
        j->sync_ = opt->journal_sync != 0;
        j->ask_ = opt->journal_ask != 0;
        const std::string header = describe_run(opt, x);
        // For the destructor: a process forked during the run has another pid and must leave the
        // descriptor alone.
        j->owner_ = getpid();
        j->fd_ = open_locked(opt, opt->journal_path, result);
        if (j->fd_ < 0) return nullptr;
        if (!j->load(opt, header, result)) return nullptr;
    } catch (const std::bad_alloc &) {
        zefra_set_errmsg(opt, "out of memory reading the journal");
        *result = ZEFRA_OUT_OF_MEMORY;
        return nullptr;
    }
    // Done last, once load has set the cursor and the live flag that seconds() depends on. The
    // former hook is kept, to be put back when the run ends.
    j->previous_hook_ = exchange_clock_hook(j.get());
    j->hook_installed_ = true;
    return j;
}

// Decides between resuming and starting afresh. A journal with a whole header is checked against
// this run's, gives back its generator state, loses its torn tail and is set up for replay. An
// empty one, or one cut before its header was complete, is written anew. On false result holds the
// code.
bool Journal::load(zefra_opt opt, const std::string &header, zefra_result *result) {
    const char *path = path_.c_str();
    auto refuse = [&](zefra_result code) {
        *result = code;
        return false;
    };
    if (!data_.map(fd_)) {
        zefra_set_errmsg(opt, "cannot read the journal %s: %s", path, std::strerror(errno));
        return refuse(ZEFRA_INVALID_ARGS);
    }
    const std::size_t magic = sizeof kMagic;
    bool fresh = data_.empty();
    // A file shorter than the magic is compared as far as it goes: a matching beginning is a first
    // run cut off early, while other content belongs to some other file and must not be
    // overwritten.
    if (!fresh && std::memcmp(data_.data(), kMagic, data_.size() < magic ? data_.size() : magic)) {
        zefra_set_errmsg(opt, "%s is not a journal", path);
        return refuse(ZEFRA_INVALID_ARGS);
    }
    unsigned long long count = 0;
    std::size_t end = magic;
    Scan scan = Scan::TornTail;
    // A file shorter than the magic keeps the torn tail and the count of 0 set above, and so
    // starts afresh below.
    if (data_.size() >= magic) scan = scan_records(data_, magic, &end, &count);
    if (scan == Scan::Damaged) {
        zefra_set_errmsg(opt,
                         "the journal %s is damaged: record %llu (at byte %zu) does not match its "
                         "checksum",
                         path, count, end);
        return refuse(ZEFRA_INVALID_ARGS);
    }
    // A file without a whole header (the first run was killed as it began)
    // starts afresh.
    if (count == 0 || data_[magic + 8] != kHeader) {
        // Valid records without a header in front are refused, not overwritten.
        if (count > 0) {
            zefra_set_errmsg(opt, "the journal %s is damaged: it does not begin with its header",
                             path);
            return refuse(ZEFRA_INVALID_ARGS);
        }
        fresh = true;
    }
    if (!fresh) {
        std::uint32_t size;
        std::memcpy(&size, &data_[magic], 4);
        // The text starts after the two size fields and the type byte, 4 + 4 + 1 bytes. The size
        // counts the type, hence size - 1.
        const std::string recorded(reinterpret_cast<const char *>(&data_[magic + 9]), size - 1);
        const int format = format_of(recorded);
        // Checked before the settings, so that a journal in another format is reported as such and
        // not as a differing setting.
        if (format != kFormat) {
            zefra_set_errmsg(opt, "the journal %s is in format %d; this library reads format %d",
                             path, format, kFormat);
            return refuse(ZEFRA_INVALID_ARGS);
        }
        const std::string differs = first_difference(recorded, header);
        if (!differs.empty()) {
            zefra_set_errmsg(opt,
                             "the journal %s was written for another problem or other settings: "
                             "its %s differs",
                             path, differs.c_str());
            return refuse(ZEFRA_INVALID_ARGS);
        }
        GeneratorState g;
        if (!parse_generator(recorded, g)) {
            zefra_set_errmsg(opt, "the journal %s is damaged: its header has no generator state",
                             path);
            return refuse(ZEFRA_INVALID_ARGS);
        }
        // From here on the run draws the recorded run's random numbers, whatever seed the caller
        // had set.
        set_generator_state(g);
        // The header is record 0, so the replay begins behind it with record 1.
        cursor_ = magic + kFrame + size;
        end_ = end;
        record_ = 1;
        // The torn tail (a record cut by the end of the process) is dropped.
        if (end < data_.size() && ftruncate(fd_, static_cast<off_t>(end)) != 0) {
            zefra_set_errmsg(opt, "cannot truncate the journal %s: %s", path,
                             std::strerror(errno));
            return refuse(ZEFRA_INVALID_ARGS);
        }
        // The image has to end where the file now ends: touching mapped pages beyond the end of a
        // file raises SIGBUS.
        data_.shorten(end);
        // Reading through the map did not move the file position, and new records have to follow
        // the last valid one.
        if (lseek(fd_, static_cast<off_t>(end), SEEK_SET) < 0) return refuse(ZEFRA_INVALID_ARGS);
        // A journal with nothing but its header has nothing to replay and is live at once.
        live_ = cursor_ >= end_;
        return true;
    }
    // A new journal: the driver seeds the generator when the caller did not,
    // and records the state the run starts from.
    std::string text = header;
    // An unseeded generator is seeded from the clock here, before its state is saved. The seed
    // line is information for a reader; a resumed run takes its state from the generator line.
    if (!generator_state().seeded) {
        const unsigned long seed = clock_seed();
        zefra_srand(seed);
        append(text, "seed %lu\n", seed);
    } else {
        text += "seed caller\n";
    }
    append_generator(text, generator_state());
    std::vector<unsigned char> payload(text.begin(), text.end());
    // Clears the remains of a broken start, then writes the magic and the header in this order. If
    // the process ends in between, the file has no whole first record, and the next load starts
    // afresh again.
    if (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) < 0 ||
        !write_all(fd_, reinterpret_cast<const unsigned char *>(kMagic), magic) ||
        !write_record(kHeader, payload)) {
        zefra_set_errmsg(opt, "cannot write the journal %s: %s", path, std::strerror(errno));
        return refuse(ZEFRA_INVALID_ARGS);
    }
    // The old image no longer matches the file, and a run that is live from the start reads
    // nothing back.
    data_.release();
    cursor_ = end_ = 0;
    record_ = 1;
    live_ = true;
    return true;
}

Journal::~Journal() {
    // Puts the clock hook back when finish has not done so, as for a run left early.
    if (hook_installed_) exchange_clock_hook(previous_hook_);
    // (In a process forked during the run the descriptor is closed already.)
    if (fd_ >= 0 && getpid() == owner_) close_locked(fd_);
}

// ---------------------------------------------------------------------------
// Writing and failing

bool Journal::write_record(unsigned char type, const std::vector<unsigned char> &payload) {
    // buffer_ receives the framed record and has to be another vector than payload, which the
    // callers mostly build in payload_.
    frame(buffer_, type, payload);
    if (!write_all(fd_, buffer_.data(), buffer_.size())) return false;
    // With sync on, the record is handed to the disk before the run goes on. Without it, the
    // record outlasts the process, but may be lost if the machine goes down.
    if (sync_ && fdatasync(fd_) != 0) return false;
    return true;
}

void Journal::fail(const char *format, ...) {
    // The first failure is the cause and its message is kept; later ones are dropped. finish sets
    // the message on the optimizer when the run is over.
    if (failed_) return;
    failed_ = true;
    char buf[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    message_ = buf;
    // Asks the method to end. Until it does, further requests get Answer::Stop, because failed_ is
    // already set.
    zefra_set_force_stop(opt_, 1);
}

// The set of values in use stays in use: the live run asks for what it does
// not hold, as the replay of this run will look further for it.
void Journal::go_live() {
    live_ = true;
    // Joins the clock to the recorded one: with a last reading of 120 and a timer of 5 now, the
    // offset is 115, and a timer of 7 later reads as 122. The time used before the interruption
    // thus still counts.
    if (record_ > 1) {
        // Without the pause, zefra_seconds would go through the hook and come back here instead of
        // giving the plain timer.
        ClockHookPause pause;
        clock_offset_ = last_time_ - zefra_seconds();
    }
}

// The payload of the record at the cursor when it has the type; null (and the
// run failed) when the record holds something else.
const unsigned char *Journal::next_record(unsigned char type, std::size_t *size) {
    // The cursor must stand before end_, which the callers make sure of. The scan has checked the
    // frame already, so the size is used as it is.
    std::uint32_t s;
    std::memcpy(&s, &data_[cursor_], 4);
    const unsigned char recorded = data_[cursor_ + 8];
    if (recorded != type) {
        if (recorded == kEnd)
            fail("the journal %s does not match the run: its run ended at record %llu, this "
                 "run asks for a %s",
                 path_.c_str(), record_, kind_name(type));
        else
            fail("the journal %s does not match the run: record %llu holds a %s, the run asks "
                 "for a %s",
                 path_.c_str(), record_, kind_name(recorded), kind_name(type));
        return nullptr;
    }
    *size = s - 1;
    // Points into the image, so it holds as long as data_ stays mapped. On success the cursor and
    // the record number move on together.
    const unsigned char *payload = &data_[cursor_ + 9];
    cursor_ += kFrame + s;
    ++record_;
    return payload;
}

// ---------------------------------------------------------------------------
// Requests

Journal::Answer Journal::from_answers(Owner owner, unsigned index, unsigned m, unsigned n,
                                      const double *x, double *values, double *grad) {
    // Looks the request up in the set of values at answers_. Recorded means it was answered, Live
    // that the point is right but the set has no answer for it, and Stop that the point is another
    // one or the payload does not fit.
    std::uint32_t s;
    std::memcpy(&s, &data_[answers_], 4);
    Fields in(&data_[answers_ + 9], s - 1);
    std::uint32_t rn, mc;
    std::uint8_t flags;
    if (!in.get(rn) || !in.get(mc) || !in.get(flags) || rn != n) return Answer::Stop;
    // The blocks are read in the order tell_journal writes them: point, value, gradient,
    // constraint values, constraint gradients. A block that is flagged as absent takes no space,
    // so the flags decide where the later ones start.
    const unsigned char *px = in.doubles(n), *pf = in.doubles(1);
    const unsigned char *pg = (flags & kWithGradient) ? in.doubles(n) : nullptr;
    const unsigned char *pc = (flags & kWithConstraints) ? in.doubles(mc) : nullptr;
    const unsigned char *pcg =
        (flags & kWithConstraints) && (flags & kWithGradient) ? in.doubles(std::size_t(mc) * n)
                                                              : nullptr;
    if (!px || !pf || !same_doubles(px, x, n)) return Answer::Stop;
    if (grad && !(flags & kWithGradient)) return Answer::Live;  // not here: look further
    if (owner == Owner::Objective) {
        // The value answers one call of the objective, as the caller's
        // objective answered one: a second call at the point (a subsidiary
        // run starting where its outer run did) takes the next set of values.
        if (answers_objective_taken_) return Answer::Live;
        answers_objective_taken_ = true;
        copy_doubles(values, pf, 1);
        if (grad) copy_doubles(grad, pg, n);
        return Answer::Recorded;
    }
    if (!pc) return Answer::Live;
    // The record's components: the inequality records' in order, then the equalities'.
    std::size_t offset = 0;
    // With inequality records of 2 and 3 components, the first equality starts at component 5, and
    // its gradient at double 5 * n of the gradient block.
    if (owner == Owner::Equality) offset = zefra_count_constraints(opt_->m, opt_->fc);
    const zefra_constraint *records = owner == Owner::Equality ? opt_->h : opt_->fc;
    for (unsigned i = 0; i < index; ++i) offset += records[i].m;
    if (offset + m > mc) return Answer::Stop;
    copy_doubles(values, pc + sizeof(double) * offset, m);
    if (grad) copy_doubles(grad, pcg + sizeof(double) * offset * n, std::size_t(m) * n);
    return Answer::Recorded;
}

// Answers a request for values and, when grad is not null, for their gradient: from the set of
// values in use, then from the record at the cursor, and live once the records are used up.
// Recorded means that values and grad are filled. Live leaves the evaluation to the caller, with
// record_function to note it. Stop follows a failure, an abandoned run or a request kept for
// zefra_tell.
Journal::Answer Journal::function(Owner owner, unsigned index, unsigned m, unsigned n,
                                  const double *x, double *values, double *grad) {
    if (failed_ || pending_ || abandoned_) return Answer::Stop;
    // One set of values can serve several requests at its point, the objective's and the
    // constraints'. Once it cannot answer it is dropped, and the search goes on at the cursor,
    // which is already past it.
    if (answers_) {
        if (from_answers(owner, index, m, n, x, values, grad) == Answer::Recorded)
            return Answer::Recorded;
        answers_ = 0;
    }
    // Repeats when a set of values is at the right point but lacks something, such as the
    // gradient: a later record may hold the fuller set.
    for (;;) {
        if (!live_ && cursor_ >= end_) go_live();
        if (live_) return ask_ ? ask(1, n, x, false, grad != nullptr) : Answer::Live;
        // Taken now, because next_record advances record_ and the messages must name the record
        // just read.
        const unsigned long long number = record_;
        if (data_[cursor_ + 8] == kAnswers) {
            answers_ = cursor_;
            answers_objective_taken_ = false;
            std::size_t size;
            next_record(kAnswers, &size);
            const Answer a = from_answers(owner, index, m, n, x, values, grad);
            if (a == Answer::Recorded) return a;
            if (a == Answer::Live) continue;  // the same point: a later record holds more
            answers_ = 0;
            fail("the journal %s does not match the run: record %llu holds the values at "
                 "another point than the run asks for (did the objective's code or the problem "
                 "change?)",
                 path_.c_str(), number);
            return Answer::Stop;
        }
        std::size_t size;
        const unsigned char *p = next_record(kFunction, &size);
        if (!p) return Answer::Stop;
        Fields in(p, size);
        std::uint8_t ro, flags;
        std::uint32_t ri, rm, rn;
        // The reads depend on one another, so a payload that is too short leaves pv null and is
        // refused below, before a value is copied.
        const bool shape = in.get(ro) && in.get(flags) && in.get(ri) && in.get(rm) && in.get(rn);
        const unsigned char *px = shape ? in.doubles(rn) : nullptr;
        const unsigned char *pv = px ? in.doubles(rm) : nullptr;
        const unsigned char *pg =
            pv && (flags & kWithGradient) ? in.doubles(std::size_t(rm) * rn) : nullptr;
        // Before the values are used, the record must agree on who asks, which constraint it is,
        // the sizes and whether a gradient is wanted.
        if (!pv || ro != static_cast<std::uint8_t>(owner) || ri != index || rm != m || rn != n ||
            ((flags & kWithGradient) != 0) != (grad != nullptr) || (grad && !pg)) {
            fail("the journal %s does not match the run: record %llu answers another request "
                 "than the run makes (did the method or the problem change?)",
                 path_.c_str(), number);
            return Answer::Stop;
        }
        if (!same_doubles(px, x, n)) {
            fail("the journal %s does not match the run: record %llu was evaluated at another "
                 "point than the run asks for (did the objective's code or the problem change?)",
                 path_.c_str(), number);
            return Answer::Stop;
        }
        copy_doubles(values, pv, m);
        if (grad) copy_doubles(grad, pg, std::size_t(m) * n);
        return Answer::Recorded;
    }
}

// Appends an evaluation in the layout function() reads back: owner, flags, index, m, n, point,
// values, gradient. A change of the layout has to be made in both. A failed write stops the run,
// as the journal would otherwise have a gap.
void Journal::record_function(Owner owner, unsigned index, unsigned m, unsigned n,
                              const double *x, const double *values, const double *grad) {
    if (failed_ || abandoned_) return;
    std::vector<unsigned char> &b = payload_scratch();
    put(b, static_cast<std::uint8_t>(owner));
    put(b, static_cast<std::uint8_t>(grad ? kWithGradient : 0));
    put(b, static_cast<std::uint32_t>(index));
    put(b, static_cast<std::uint32_t>(m));
    put(b, static_cast<std::uint32_t>(n));
    put_doubles(b, x, n);
    put_doubles(b, values, m);
    if (grad) put_doubles(b, grad, std::size_t(m) * n);
    if (!write_record(kFunction, b)) fail("writing the journal %s failed: %s", path_.c_str(), std::strerror(errno));
}

Journal::Answer Journal::batch(unsigned m, unsigned n, const double *x, double *values) {
    if (failed_ || pending_ || abandoned_) return Answer::Stop;
    // A batch ends the use of an earlier set of values; a function request after it starts from
    // the next record.
    answers_ = 0;
    if (!live_ && cursor_ >= end_) go_live();
    // In ask mode the m points become one request, which tell_journal answers with a batch record.
    if (live_) return ask_ ? ask(m, n, x, true, false) : Answer::Live;
    const unsigned long long number = record_;
    std::size_t size;
    const unsigned char *p = next_record(kBatch, &size);
    if (!p) return Answer::Stop;
    Fields in(p, size);
    std::uint32_t rm, rn;
    const bool shape = in.get(rm) && in.get(rn);
    // rm is widened before the multiplication, as the product of two 32-bit numbers could
    // overflow.
    const unsigned char *px = shape ? in.doubles(std::size_t(rm) * rn) : nullptr;
    const unsigned char *pv = px ? in.doubles(rm) : nullptr;
    if (!pv || rm != m || rn != n || !same_doubles(px, x, std::size_t(m) * n)) {
        fail("the journal %s does not match the run: record %llu holds a batch of other points "
             "than the run asks for (did the objective's code or the problem change?)",
             path_.c_str(), number);
        return Answer::Stop;
    }
    copy_doubles(values, pv, m);
    return Answer::Recorded;
}

void Journal::record_batch(unsigned m, unsigned n, const double *x, const double *values) {
    if (failed_ || abandoned_) return;
    std::vector<unsigned char> &b = payload_scratch();
    put(b, static_cast<std::uint32_t>(m));
    put(b, static_cast<std::uint32_t>(n));
    put_doubles(b, x, std::size_t(m) * n);
    put_doubles(b, values, m);
    if (!write_record(kBatch, b)) fail("writing the journal %s failed: %s", path_.c_str(), std::strerror(errno));
}

// Replays the product of a preconditioner with v at x. It depends on both vectors, so both have to
// match the record bit for bit.
Journal::Answer Journal::precondition(Owner owner, unsigned index, unsigned n, const double *x,
                                      const double *v, double *vpre) {
    if (failed_ || pending_ || abandoned_) return Answer::Stop;
    if (!live_ && cursor_ >= end_) go_live();
    if (live_) return Answer::Live;  // also in ask mode: the caller's preconditioner answers
    const unsigned long long number = record_;
    std::size_t size;
    const unsigned char *p = next_record(kPrecondition, &size);
    if (!p) return Answer::Stop;
    Fields in(p, size);
    std::uint8_t ro;
    std::uint32_t ri, rn;
    const bool shape = in.get(ro) && in.get(ri) && in.get(rn);
    const unsigned char *px = shape ? in.doubles(rn) : nullptr;
    const unsigned char *pv = px ? in.doubles(rn) : nullptr;
    const unsigned char *pp = pv ? in.doubles(rn) : nullptr;
    if (!pp || ro != static_cast<std::uint8_t>(owner) || ri != index || rn != n ||
        !same_doubles(px, x, n) || !same_doubles(pv, v, n)) {
        fail("the journal %s does not match the run: record %llu holds a preconditioner product "
             "at another point than the run asks for",
             path_.c_str(), number);
        return Answer::Stop;
    }
    copy_doubles(vpre, pp, n);
    return Answer::Recorded;
}

void Journal::record_precondition(Owner owner, unsigned index, unsigned n, const double *x,
                                  const double *v, const double *vpre) {
    if (failed_ || abandoned_) return;
    std::vector<unsigned char> &b = payload_scratch();
    put(b, static_cast<std::uint8_t>(owner));
    put(b, static_cast<std::uint32_t>(index));
    put(b, static_cast<std::uint32_t>(n));
    put_doubles(b, x, n);
    put_doubles(b, v, n);
    put_doubles(b, vpre, n);
    if (!write_record(kPrecondition, b)) fail("writing the journal %s failed: %s", path_.c_str(), std::strerror(errno));
}

// Notes a force stop with its value, so that a replay stops at the same place. Nothing is written
// during a replay, nor for the stops that fail and ask raise themselves, because both set their
// flag before raising them.
void Journal::record_stop(int value) {
    if (failed_ || pending_ || abandoned_ || !live_) return;
    std::vector<unsigned char> &b = payload_scratch();
    put(b, static_cast<std::int32_t>(value));
    if (!write_record(kStop, b)) fail("writing the journal %s failed: %s", path_.c_str(), std::strerror(errno));
}

// Looks at the next record and takes it if it is a stop; a record of another type stays at the
// cursor and the answer is 0. As 0 means no stop here, a recorded 0 is returned as 1.
int Journal::recorded_stop() {
    if (live_ || failed_ || cursor_ >= end_ || data_[cursor_ + 8] != kStop) return 0;
    std::size_t size;
    const unsigned char *p = next_record(kStop, &size);
    std::int32_t v = 1;
    Fields in(p, size);
    in.get(v);
    return v ? v : 1;
}

// Turns the timer into the run's clock. A replay returns the recorded readings, so that decisions
// depending on time fall as they did before. Live readings are shifted by clock_offset_ and
// recorded in turn.
double Journal::seconds(double timer) {
    // Once the run is stopping, a reading is still given, but no record is used up or written.
    if (failed_ || pending_ || abandoned_) return timer + clock_offset_;
    if (!live_ && cursor_ >= end_) go_live();
    if (!live_) {
        std::size_t size;
        const unsigned char *p = next_record(kTime, &size);
        double t;
        Fields in(p, p ? size : 0);
        if (!p || !in.get(t)) return timer + clock_offset_;
        last_time_ = t;
        return t;
    }
    const double t = timer + clock_offset_;
    std::vector<unsigned char> &b = payload_scratch();
    put(b, t);
    if (!write_record(kTime, b)) fail("writing the journal %s failed: %s", path_.c_str(), std::strerror(errno));
    return t;
}

// ---------------------------------------------------------------------------
// Ask mode: the request the record cannot answer is kept for the caller, and
// the run ends.

Journal::Answer Journal::ask(unsigned count, unsigned n, const double *x, bool batch,
                             bool gradient) {
    // The request belongs to the optimizer, so it outlives this Journal and zefra_tell finds it
    // after the run. The object is reused for later requests.
    PendingRequest *p = opt_->pending;
    try {
        if (!p) p = opt_->pending = new PendingRequest();
        p->points.assign(x, x + std::size_t(count) * n);
    } catch (const std::bad_alloc &) {
        fail("out of memory keeping the request of the run");
        return Answer::Stop;
    }
    // Set after the points are in place: a nonzero count marks the request as waiting, for
    // zefra_get_pending and tell_journal alike.
    p->count = count;
    p->batch = batch;
    p->gradient = gradient;
    // A single point asks for the constraints together with the objective, so one answer serves
    // the requests at that point. A batch asks for objective values alone.
    p->constraints = !batch && constraint_components(opt_) > 0;
    p->constraint_gradients = p->constraints && gradient;
    pending_ = true;
    zefra_set_force_stop(opt_, 1);
    return Answer::Stop;
}

// Ends the run's use of the journal and picks the result the caller sees: a journal failure comes
// first, then a waiting request, then the method's own result.
zefra_result Journal::finish(zefra_result result, const double *x, double f) {
    // Taken out first, so that later clock readings are not recorded. Clearing the flag keeps the
    // destructor from putting the old hook back a second time.
    exchange_clock_hook(previous_hook_);
    hook_installed_ = false;
    if (failed_) {
        zefra_set_errmsg(opt_, "%s", message_.c_str());
        return ZEFRA_FAILURE;
    }
    // Notes where the journal ends, which tell_journal compares before it appends. Without that
    // the request could not be matched to the file, so a count of 0 withdraws it.
    if (pending_ && !journal_end(fd_, &opt_->pending->journal_size,
                                 &opt_->pending->last_checksum)) {
        opt_->pending->count = 0;
        zefra_set_errmsg(opt_, "cannot read the journal %s: %s", path_.c_str(),
                         std::strerror(errno));
        return ZEFRA_FAILURE;
    }
    if (pending_) {
        zefra_set_errmsg(opt_, "the run waits for the values at %u point%s: supply them with "
                               "zefra_tell and run again",
                         opt_->pending->count, opt_->pending->count == 1 ? "" : "s");
        return ZEFRA_FORCED_STOP;
    }
    // The end record, unless the journal holds it (or the run ended before
    // the journal's run did, or a callback could not answer).
    if (!abandoned_ && (live_ || cursor_ >= end_)) {
        // For n = 2 the payload has 4 + 4 + 4 + 8 + 16 = 36 bytes and the record 49. After the
        // replay of a finished run the old end record is still at the cursor, before end_, so this
        // branch is skipped and no second one is added.
        std::vector<unsigned char> &b = payload_scratch();
        put(b, static_cast<std::int32_t>(result));
        put(b, static_cast<std::int32_t>(opt_->numevals));
        put(b, static_cast<std::uint32_t>(opt_->n));
        put(b, f);
        put_doubles(b, x, opt_->n);
        if (!write_record(kEnd, b)) {
            zefra_set_errmsg(opt_, "writing the journal %s failed: %s", path_.c_str(),
                             std::strerror(errno));
            return ZEFRA_FAILURE;
        }
    }
    return result;
}

// One buffer serves the payloads in turn, which saves an allocation per record. The next call
// clears it, so a payload has to be written before another is begun.
std::vector<unsigned char> &Journal::payload_scratch() {
    payload_.clear();
    return payload_;
}

// ---------------------------------------------------------------------------
// zefra_tell: the values of the pending request, appended to the journal.

zefra_result tell_journal(zefra_opt opt, const double *values, const double *gradient,
                          const double *constraints, const double *constraint_gradients) {
    PendingRequest *p = opt->pending;
    if (!p || p->count == 0) {
        zefra_set_errmsg(opt, "no run waits for values");
        return ZEFRA_INVALID_ARGS;
    }
    if (!opt->journal_path) {
        zefra_set_errmsg(opt, "the optimizer has no journal");
        return ZEFRA_INVALID_ARGS;
    }
    const unsigned n = opt->n, mc = constraint_components(opt);
    // What the run asked for has to be supplied in full, or the file is not touched. With n = 0
    // the objective's gradient has no entries, and a null pointer is accepted for it.
    if (!values || (p->gradient && !gradient && n > 0) ||
        (p->constraints && !constraints) ||
        (p->constraint_gradients && !constraint_gradients)) {
        zefra_set_errmsg(opt, "the run waits for %s%s%s", "the objective's values",
                         p->gradient ? ", its gradient" : "",
                         p->constraints ? (p->constraint_gradients
                                               ? ", the constraints' values and gradients"
                                               : ", the constraints' values")
                                        : "");
        return ZEFRA_INVALID_ARGS;
    }
    zefra_result result = ZEFRA_SUCCESS;
    // One lock covers the comparison and the append; otherwise another process could write between
    // the two.
    const int fd = open_locked(opt, opt->journal_path, &result);
    if (fd < 0) return result;
    if (!ends_as_when_asked(fd, *p)) {
        // Another teller supplied these values, or another run went on: the
        // request is no longer the journal's.
        close_locked(fd);
        p->count = 0;
        zefra_set_errmsg(opt, "the journal %s changed since the run asked for these values: "
                              "run again for the request it waits for now",
                         opt->journal_path);
        return ZEFRA_INVALID_ARGS;
    }
    zefra_result r = ZEFRA_SUCCESS;
    try {
        FileImage data;
        unsigned long long count = 0;
        std::size_t end = sizeof kMagic;
        // Scans again to find where the last whole record ends, as the values go right behind it.
        if (!data.map(fd) || data.size() < sizeof kMagic ||
            std::memcmp(data.data(), kMagic, sizeof kMagic) != 0 ||
            scan_records(data, sizeof kMagic, &end, &count) == Scan::Damaged || count == 0) {
            zefra_set_errmsg(opt, "the journal %s cannot take the values: it is not the run's",
                             opt->journal_path);
            close_locked(fd);
            return ZEFRA_INVALID_ARGS;
        }
        std::vector<unsigned char> b, framed;
        unsigned char type;
        if (p->batch) {
            // The layout of record_batch, so that batch() replays told and evaluated values alike.
            type = kBatch;
            put(b, static_cast<std::uint32_t>(p->count));
            put(b, static_cast<std::uint32_t>(n));
            put_doubles(b, p->points.data(), p->points.size());
            put_doubles(b, values, p->count);
        } else {
            type = kAnswers;
            const unsigned char flags = static_cast<unsigned char>(
                (p->gradient ? kWithGradient : 0) | (p->constraints ? kWithConstraints : 0));
            put(b, static_cast<std::uint32_t>(n));
            // Written as 0 without constraints, in step with the flag, since from_answers uses
            // both to find the blocks.
            put(b, static_cast<std::uint32_t>(p->constraints ? mc : 0));
            put(b, static_cast<std::uint8_t>(flags));
            put_doubles(b, p->points.data(), n);
            put_doubles(b, values, 1);
            if (p->gradient) put_doubles(b, gradient, n);
            if (p->constraints) put_doubles(b, constraints, mc);
            if (p->constraint_gradients) put_doubles(b, constraint_gradients, std::size_t(mc) * n);
        }
        frame(framed, type, b);
        // A torn tail is cut off before the record is appended, or the next scan would meet its
        // remains in the middle of the file.
        if ((end < data.size() && ftruncate(fd, static_cast<off_t>(end)) != 0) ||
            lseek(fd, static_cast<off_t>(end), SEEK_SET) < 0 ||
            !write_all(fd, framed.data(), framed.size()) ||
            (opt->journal_sync && fdatasync(fd) != 0)) {
            zefra_set_errmsg(opt, "writing the journal %s failed: %s", opt->journal_path,
                             std::strerror(errno));
            r = ZEFRA_FAILURE;
        }
    } catch (const std::bad_alloc &) {
        r = ZEFRA_OUT_OF_MEMORY;
    }
    close_locked(fd);
    // A written answer ends the request, and a second zefra_tell is then refused. After a failure
    // the request stays as it was.
    if (r == ZEFRA_SUCCESS) p->count = 0;
    return r;
}

}  // namespace zefra_internal

extern "C" {

// A null path removes the journal, and an empty one is refused. The new path is copied before the
// old one is freed, so the pointer from zefra_get_journal may be passed back, and a failed
// allocation leaves the setting unchanged.
zefra_result zefra_set_journal(zefra_opt opt, const char *path) {
    if (!opt) return ZEFRA_INVALID_ARGS;
    if (zefra_internal::refused_while_running(opt)) return ZEFRA_INVALID_ARGS;
    zefra_unset_errmsg(opt);
    char *copy = nullptr;
    if (path) {
        if (!*path) {
            zefra_set_errmsg(opt, "the journal's path is empty");
            return ZEFRA_INVALID_ARGS;
        }
        const std::size_t len = std::strlen(path);
        copy = static_cast<char *>(std::malloc(len + 1));
        if (!copy) return ZEFRA_OUT_OF_MEMORY;
        std::memcpy(copy, path, len + 1);
    }
    std::free(opt->journal_path);
    opt->journal_path = copy;
    // A waiting request refers to the journal it was made with, so setting a path withdraws it.
    if (opt->pending) opt->pending->count = 0;
    return ZEFRA_SUCCESS;
}

// The string belongs to the optimizer; the next successful zefra_set_journal frees it.
const char *zefra_get_journal(const zefra_opt opt) { return opt ? opt->journal_path : nullptr; }

zefra_result zefra_set_journal_sync(zefra_opt opt, int sync) {
    if (!opt) return ZEFRA_INVALID_ARGS;
    if (zefra_internal::refused_while_running(opt)) return ZEFRA_INVALID_ARGS;
    zefra_unset_errmsg(opt);
    // Kept as 0 or 1, so a sync of 5 reads back as 1.
    opt->journal_sync = sync != 0;
    return ZEFRA_SUCCESS;
}

int zefra_get_journal_sync(const zefra_opt opt) { return opt ? opt->journal_sync : 0; }

zefra_result zefra_set_journal_ask(zefra_opt opt, int ask) {
    if (!opt) return ZEFRA_INVALID_ARGS;
    if (zefra_internal::refused_while_running(opt)) return ZEFRA_INVALID_ARGS;
    zefra_unset_errmsg(opt);
    // Takes effect with the next run, since Journal::open copies the flag.
    opt->journal_ask = ask != 0;
    return ZEFRA_SUCCESS;
}

int zefra_get_journal_ask(const zefra_opt opt) { return opt ? opt->journal_ask : 0; }

// Returns the number of points waited for, 0 when there is no request; flags may be null. A single
// point with its gradient and no constraints gives 1 and ZEFRA_PENDING_GRADIENT. p is read for the
// flags just when count is not 0, so a null p is not followed.
unsigned zefra_get_pending(const zefra_opt opt, int *flags) {
    const zefra_internal::PendingRequest *p = opt ? opt->pending : nullptr;
    const unsigned count = p ? p->count : 0;
    if (flags)
        *flags = count == 0 ? 0
                            : (p->batch ? ZEFRA_PENDING_BATCH : 0) |
                                  (p->gradient ? ZEFRA_PENDING_GRADIENT : 0) |
                                  (p->constraints ? ZEFRA_PENDING_CONSTRAINTS : 0);
    return count;
}

// x needs room for all the waiting points, n doubles per point, one after another. The request
// stays open, so the points can be fetched again.
zefra_result zefra_get_pending_points(const zefra_opt opt, double *x) {
    if (!opt) return ZEFRA_INVALID_ARGS;
    const zefra_internal::PendingRequest *p = opt->pending;
    if (!p || p->count == 0 || (!x && !p->points.empty())) return ZEFRA_INVALID_ARGS;
    if (!p->points.empty()) std::memcpy(x, p->points.data(), sizeof(double) * p->points.size());
    return ZEFRA_SUCCESS;
}

zefra_result zefra_tell(zefra_opt opt, const double *values, const double *gradient,
                        const double *constraints, const double *constraint_gradients) {
    if (!opt) return ZEFRA_INVALID_ARGS;
    if (zefra_internal::refused_while_running(opt)) return ZEFRA_INVALID_ARGS;
    // An old message is cleared first, so that one found afterwards comes from this call.
    zefra_unset_errmsg(opt);
    return zefra_internal::tell_journal(opt, values, gradient, constraints, constraint_gradients);
}

}  // extern "C"
