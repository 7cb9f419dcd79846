// Message formatting into growing heap buffers, and the stop message of a
// run.
#include <zefra/support.h>

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The largest message buffer tried when the formatter fails without telling
// the length it needs.
constexpr size_t kMaxGuessedMessage = 64 * 1024;

}  // namespace

extern "C" {

char *zefra_vsprintf(char *p, const char *format, va_list ap) {
    size_t size = std::strlen(format) + 128;
    char *buf = static_cast<char *>(std::realloc(p, size));
    if (!buf) {
        // Out of memory: keep whatever buffer the caller had, truncated to
        // nothing, so that the message slot stays a valid string or null.
        if (p) p[0] = '\0';
        return p;
    }
    for (;;) {
        va_list aq;
        va_copy(aq, ap);
        const int len = std::vsnprintf(buf, size, format, aq);
        va_end(aq);
        if (len >= 0 && static_cast<size_t>(len) < size) return buf;
        // A negative length says only that formatting failed: with a C
        // library that reports truncation so, a bigger buffer helps; when the
        // text itself cannot be formatted (a wide character the locale cannot
        // encode) none does, so the guessing stops at kMaxGuessedMessage.
        if (len < 0 && size >= kMaxGuessedMessage) {
            buf[size - 1] = '\0';  // what was formatted before the failure
            return buf;
        }
        const size_t grown = len < 0 ? (size * 3) / 2 : static_cast<size_t>(len) + 1;
        char *bigger = static_cast<char *>(std::realloc(buf, grown));
        if (!bigger) {
            // Keep the truncated text: a usable message beats none.
            buf[size - 1] = '\0';
            return buf;
        }
        buf = bigger;
        size = grown;
    }
}

void zefra_stop_msg(const zefra_stopping *s, const char *format, ...) {
    if (!s->stop_msg) return;
    va_list ap;
    va_start(ap, format);
    *s->stop_msg = zefra_vsprintf(*s->stop_msg, format, ap);
    va_end(ap);
}

}  // extern "C"
