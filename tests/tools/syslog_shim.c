/* Preloaded into a runtime shell, records every syslog() call of the process
 * instead of sending it: one line "priority|format|text" per call, appended
 * to the file that QUARN_SYSLOG_RECORD names. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

static void record(int priority, const char* format, va_list ap) {
    const char* path = getenv("QUARN_SYSLOG_RECORD");
    FILE* f = path ? fopen(path, "a") : NULL;
    if (f == NULL) return;
    fprintf(f, "%d|%s|", priority, format);
    vfprintf(f, format, ap);
    fputc('\n', f);
    fclose(f);
}

void syslog(int priority, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    record(priority, format, ap);
    va_end(ap);
}

void vsyslog(int priority, const char* format, va_list ap) { record(priority, format, ap); }

/* The form a fortified build calls. */
void __syslog_chk(int priority, int flag, const char* format, ...) {
    (void)flag;
    va_list ap;
    va_start(ap, format);
    record(priority, format, ap);
    va_end(ap);
}
