// The C library's output and input entries, for firmware objects: the
// link-time redirection sends their calls here, to the calling thread's
// standard output and input and to the firmware's printf engine.
#include "thread.h"

#include "check.h"

#include <print.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

void stdio_stdout_put(char character, void* context) {
    (void)context;
    vexa_thread_stdout_write(&character, 1);
}

void stdio_memory_put(char character, void* context) {
    char** cursor = static_cast<char**>(context);
    *(*cursor)++ = character;
}

int stdio_vsprintf(char* buffer, const char* format, va_list args) {
    char* cursor = buffer;
    const int produced = print_vformat(stdio_memory_put, &cursor, format, args);
    *cursor = '\0';
    return produced;
}

} // namespace

extern "C" {

// The C library's own entries (the link-time redirection's other end), for
// streams that are files rather than the thread's standard output and input.
int __real_putc(int character, FILE* stream);
int __real_fflush(FILE* stream);
int __real_fgetc(FILE* stream);

__attribute__((format(printf, 1, 0))) int __wrap_vprintf(const char* format, va_list args) {
    return print_vformat(stdio_stdout_put, nullptr, format, args);
}

__attribute__((format(printf, 1, 2))) int __wrap_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int produced = __wrap_vprintf(format, args);
    va_end(args);
    return produced;
}

__attribute__((format(printf, 2, 0))) int __wrap_vsprintf(char* buffer, const char* format, va_list args) {
    return stdio_vsprintf(buffer, format, args);
}

__attribute__((format(printf, 2, 3))) int __wrap_sprintf(char* buffer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int produced = stdio_vsprintf(buffer, format, args);
    va_end(args);
    return produced;
}

__attribute__((format(printf, 3, 0))) int __wrap_vsnprintf(char* buffer, size_t size, const char* format,
                                                            va_list args) {
    return print_vsnprintf(buffer, size, format, args);
}

__attribute__((format(printf, 3, 4))) int __wrap_snprintf(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int produced = print_vsnprintf(buffer, size, format, args);
    va_end(args);
    return produced;
}

int __wrap_puts(const char* text) {
    vexa_check(text);
    const size_t length = std::strlen(text);
    vexa_thread_stdout_write(text, length);
    vexa_thread_stdout_write("\n", 1);
    return static_cast<int>(length + 1);
}

int __wrap_putchar(int character) {
    const char byte = static_cast<char>(character);
    vexa_thread_stdout_write(&byte, 1);
    return character;
}

int __wrap_putc(int character, FILE* stream) {
    if(stream != stdout) return __real_putc(character, stream);
    return __wrap_putchar(character);
}

// fflush(NULL) flushes the thread's output and every open file.
int __wrap_fflush(FILE* stream) {
    if(stream == stdout || stream == nullptr) vexa_thread_stdout_flush();
    if(stream == stdout) return 0;
    return __real_fflush(stream);
}

int __wrap_fgetc(FILE* stream) {
    if(stream != stdin) return __real_fgetc(stream);
    char byte = 0;
    if(vexa_thread_stdin_read(&byte, 1, VexaWaitForever) != 1) return -1;
    return static_cast<unsigned char>(byte);
}

// The C library's getchar expands to getc on standard input.
int __wrap_getc(FILE* stream) {
    return __wrap_fgetc(stream);
}

int __wrap_getchar(void) {
    return __wrap_fgetc(stdin);
}

} // extern "C"
