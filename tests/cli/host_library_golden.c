/* The host library through its C interface only, as a front end in C uses
 * it: every row of golden/commands.tsv run through orvane_host_analyse or
 * orvane_host_run must give the program's exit status and, byte for byte,
 * the program's golden output. Linked against the host library's import
 * library on Windows, so it also checks that the header's declarations and
 * the DLL's exports agree.
 *   host_library_golden GOLDEN_DIR   (run in the source directory)
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host_api.h"

/* main drops the fields of a row past this number, and the first three never become arguments, so
   positional in run_row receives at most 13 entries and cannot overflow. */
#define MAX_FIELDS 16

static int failures = 0;
static int checks = 0;

/* Records the result and carries on, so one run reports every mismatch. It does not stop the
   caller: code that needs the condition to hold, such as a non-null pointer, has to test it again
   itself. */
static void check(int ok, const char *what, const char *row) {
    ++checks;
    if (!ok) {
        ++failures;
        printf("FAILED %s: %s\n", row, what);
    }
}

/* The whole file, NUL-terminated; NULL when it cannot be read. */
static char *slurp(const char *path, size_t *size) {
    /* Binary mode keeps the C library on Windows from translating line ends, which would spoil a
       byte-for-byte comparison. */
    FILE *f = fopen(path, "rb");
    char *text = NULL;
    size_t used = 0, room = 0;
    if (!f) return NULL;
    for (;;) {
        /* Room starts at 65536 and doubles when fewer than 4096 bytes are left: once 65536 bytes
           are used it becomes 131072. The request to fread is therefore never zero, and a return
           of zero means that no more can be read. */
        if (room - used < 4096) {
            char *bigger;
            room = room ? room * 2 : 65536;
            /* The extra byte is not counted in room, so the closing NUL fits even when used equals
               room. The result goes to a second pointer because a failed realloc leaves the old
               block allocated, still to be freed. */
            bigger = (char *)realloc(text, room + 1);
            if (!bigger) {
                free(text);
                fclose(f);
                return NULL;
            }
            text = bigger;
        }
        {
            const size_t n = fread(text + used, 1, room - used, f);
            used += n;
            if (n == 0) break;
        }
    }
    fclose(f);
    text[used] = '\0';
    *size = used;
    return text;
}

/* Where two texts first differ, for the message. */
static size_t first_difference(const char *a, size_t na, const char *b, size_t nb) {
    /* When one text is the start of the other, the result is the shorter length: "abc" against
       "abcd" gives 3. A caller testing for equality must compare the lengths too. */
    size_t i = 0;
    while (i < na && i < nb && a[i] == b[i]) ++i;
    return i;
}

/* Needs at least three fields: the golden file's name, the expected exit status and the command.
   The rest are arguments. The strings point into main's table, which must outlive the call. */
static void run_row(const char *golden_dir, char **fields, int count) {
    const char *name = fields[0];
    const int expected_status = atoi(fields[1]);
    const char *command = fields[2];
    const char *positional[MAX_FIELDS];
    uint32_t positional_count = 0;
    const char *calibration = NULL, *composition = NULL;
    int format = ORVANE_HOST_TABLE;
    orvane_host_analysis *a;
    const char *out;
    char path[1024];
    char what[256];
    size_t golden_size = 0;
    char *golden;
    int i;

    /* An option that takes a value consumes the next field through ++i. As the last field it has
       no value and is passed on as a positional argument. If both format options appear, the later
       one wins. */
    for (i = 3; i < count; ++i) {
        if (strcmp(fields[i], "--json") == 0) {
            format = ORVANE_HOST_JSON;
        } else if (strcmp(fields[i], "--csv") == 0) {
            format = ORVANE_HOST_CSV;
        } else if (strcmp(fields[i], "--calibration") == 0 && i + 1 < count) {
            calibration = fields[++i];
        } else if (strcmp(fields[i], "--composition") == 0 && i + 1 < count) {
            composition = fields[++i];
        } else {
            positional[positional_count++] = fields[i];
        }
    }
    /* An analysis through its own entry, every other command through the
     * general one. */
    if (strcmp(command, "analyse") == 0 && !composition) {
        /* This entry has no parameter for a composition, so an analyse row that gives one takes
           the general entry below. */
        a = orvane_host_analyse(positional, positional_count, calibration, 2);
    } else {
        a = orvane_host_run(command, positional, positional_count, calibration, composition, 2);
    }
    check(a != NULL, "no analysis returned", name);
    if (!a) return;

    snprintf(what, sizeof what, "status %d, the program's is %d (messages: %s)",
             orvane_host_status(a), expected_status, orvane_host_errors(a));
    check(orvane_host_status(a) == expected_status, what, name);

    snprintf(path, sizeof path, "%s/%s", golden_dir, name);
    golden = slurp(path, &golden_size);
    check(golden != NULL, "golden output cannot be read", name);
    out = orvane_host_render(a, format);
    check(out != NULL, "nothing rendered", name);
    if (golden && out) {
        /* Both conditions are needed: if 10 bytes are rendered and the golden file has the same 10
           plus 2 more, at equals n but the sizes differ. */
        const size_t n = strlen(out);
        const size_t at = first_difference(out, n, golden, golden_size);
        snprintf(what, sizeof what, "%lu bytes, golden %lu; first difference at byte %lu",
                 (unsigned long)n, (unsigned long)golden_size, (unsigned long)at);
        check(n == golden_size && at == n, what, name);
        /* A second rendering is the same text. */
        check(orvane_host_render(a, format) == out, "rendered twice", name);
    }
    /* Valid indexes run from 0 to the count less one, so the count itself must be refused with -1.
       The && order reads a structure only after the call that fills it has returned 0. */
    if (strcmp(command, "analyse") == 0) {
        orvane_host_session session;
        orvane_host_measurement measurement;
        const uint32_t sessions = orvane_host_session_count(a);
        const uint32_t measurements = orvane_host_measurement_count(a);
        check(sessions > 0 && measurements > 0, "no session or no measurement", name);
        check(orvane_host_get_session(a, 0, &session) == 0 && session.pixel_count > 0 &&
                  session.constituent_count > 0,
              "first session", name);
        check(orvane_host_get_session(a, sessions, &session) == -1, "session past the end", name);
        check(orvane_host_get_measurement(a, 0, &measurement) == 0 &&
                  measurement.session < sessions,
              "first measurement", name);
        check(orvane_host_get_measurement(a, measurements, &measurement) == -1,
              "measurement past the end", name);
    } else {
        check(orvane_host_session_count(a) == 0 && orvane_host_measurement_count(a) == 0,
              "a command other than analyse has sessions or measurements", name);
    }
    /* golden may be NULL here after a failed read, which free accepts. The rendered text is not
       freed separately, and is not used after the analysis is released. */
    free(golden);
    orvane_host_free(a);
}

/* A command the program does not have: status 2, a message, no results. */
static void unknown_command(void) {
    orvane_host_analysis *a = orvane_host_run("no-such-command", NULL, 0, NULL, NULL, 1);
    check(a != NULL, "no analysis returned", "unknown command");
    if (!a) return;
    check(orvane_host_status(a) == 2, "status is not 2", "unknown command");
    check(orvane_host_errors(a)[0] != '\0', "no message", "unknown command");
    check(orvane_host_render(a, ORVANE_HOST_TABLE) == NULL, "results rendered", "unknown command");
    orvane_host_free(a);
}

/* Exits with 0 when every check passed, 1 when one failed, and 2 when the argument is missing or
   the table cannot be read. */
int main(int argc, char **argv) {
    char path[1024];
    size_t size = 0;
    char *table, *line;
    int rows = 0;
    if (argc != 2) {
        fprintf(stderr, "usage: %s GOLDEN_DIR\n", argv[0]);
        return 2;
    }
    snprintf(path, sizeof path, "%s/commands.tsv", argv[1]);
    table = slurp(path, &size);
    if (!table) {
        fprintf(stderr, "%s cannot be read\n", path);
        return 2;
    }
    /* Cuts the table into lines and fields in place, without copying. A final newline ends the
       loop through the *line test, a last line without one through the break below. */
    for (line = table; *line;) {
        char *end = strchr(line, '\n');
        char *fields[MAX_FIELDS];
        int count = 0;
        char *field = line;
        if (end) *end = '\0';
        if (*line && *line != '#') {
            for (;;) {
                /* Splitting at each single tab keeps empty fields, which strtok would merge away. */
                char *tab = strchr(field, '\t');
                if (tab) *tab = '\0';
                if (count < MAX_FIELDS) fields[count++] = field;
                if (!tab) break;
                field = tab + 1;
            }
            if (count >= 3) {
                run_row(argv[1], fields, count);
                ++rows;
            } else {
                /* The first tab is already a NUL by now, so the message shows only the row's first
                   field. */
                check(0, "fewer than three fields", line);
            }
        }
        if (!end) break;
        line = end + 1;
    }
    free(table);
    /* Without this, a table holding only blank lines and comments would count as a success. */
    check(rows > 0, "no rows", path);
    unknown_command();
    printf("%d rows of %s through the host library\n", rows, path);
    printf("%d passed, %d failed\n", checks - failures, failures);
    return failures == 0 ? 0 : 1;
}
