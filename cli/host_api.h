/*
 * host_api.h - the command-line host's file reading, evaluation and
 * rendering as a shared library with a C interface (liborvane_host), for
 * front ends other than the orvane program (the Python package).
 *
 * The same file gives the same one-line message and the same rendered
 * results here as in `orvane analyse`: both run the host's own code.
 * Unlike the calculation library this front end allocates: an analysis is a
 * handle that owns everything its views point into, until orvane_host_free.
 * Every call is safe on distinct handles from any thread; the evaluation runs
 * on threads of its own with stacks sized for the largest accepted inputs.
 */
#ifndef ORVANE_HOST_API_H
#define ORVANE_HOST_API_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(ORVANE_BUILDING_HOST)
#    define ORVANE_HOST_API __declspec(dllexport)
#  else
#    define ORVANE_HOST_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define ORVANE_HOST_API __attribute__((visibility("default")))
#else
#  define ORVANE_HOST_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Output formats of orvane_host_render, as the program's flags select them. */
#define ORVANE_HOST_TABLE 0
#define ORVANE_HOST_JSON 1
#define ORVANE_HOST_CSV 2

typedef struct orvane_host_analysis orvane_host_analysis;

/* One session that was read, with its evaluated reference measurement.
 * Arrays hold pixel_count values; scans are scan after scan. */
typedef struct orvane_host_session {
    const char *file;
    const char *description;
    const char *calibration_file;      /* as the reports show it */
    const char *method;                /* "sbc" or "gpr" */
    uint32_t constituent_count;
    const char *const *names;          /* constituent_count result names */
    uint32_t pixel_count;
    uint32_t first_pixel;              /* from 1 */
    uint32_t last_pixel;               /* from 1, included */
    uint32_t window_pixel_count;
    double smoothing_lambda;
    const double *pixel_axis;
    const double *calibration_axis;
    uint32_t reference_scan_count;
    const double *dark_scans;          /* reference_scan_count x pixel_count */
    const double *reference_scans;
    const double *reference_hardware;  /* 6 readings, then 17 kernel temperatures */
    const double *dark_spectrum;       /* written by the reference pipeline */
    const double *reference_spectrum;
    double dark_min;                   /* window extremes as the checks see them */
    double dark_max;
    double reference_max;
    uint32_t reference_code_count;
    const uint32_t *reference_codes;
} orvane_host_session;

/* One evaluated measurement. */
typedef struct orvane_host_measurement {
    const char *file;                  /* the file the sample was read from */
    const char *path;                  /* where in it ("samples[3]"; "" for a sample file) */
    const char *name;
    uint32_t session;                  /* index of its session */
    uint32_t constituent_count;        /* c */
    const double *milligrams;          /* c */
    const double *percentages;         /* c */
    double total_milligrams;
    double flow_rate;
    uint32_t sample_scan_count;
    uint32_t accepted_scan_count;
    double accepted_scan_percentage;
    uint32_t code_count;
    const uint32_t *codes;
    uint32_t scan_rows;                /* rows of per-scan results (0: none) */
    const double *scan_percentages;    /* scan_rows x c */
    const double *sample_scans;        /* sample_scan_count x pixel_count */
    const double *sample_hardware;     /* 6 readings, then 17 kernel temperatures */
} orvane_host_measurement;

/* Reads and evaluates session files, sample files and directories of them,
 * as `orvane analyse PATHS... [--calibration CALIBRATION] --jobs JOBS` does
 * (calibration may be NULL; jobs is taken into 1 to 256). Returns NULL only when out
 * of memory; every problem with the files is in orvane_host_errors. */
ORVANE_HOST_API orvane_host_analysis *orvane_host_analyse(const char *const *paths, uint32_t count,
                                                          const char *calibration, uint32_t jobs);
/* As orvane_host_analyse, keeping only what the results need: a sample
 * file's data are let go once it is evaluated, so that memory does not grow
 * with the batch. orvane_host_get_measurement then gives NULL for
 * sample_scans and sample_hardware of every measurement, and
 * orvane_host_sample_spectrum fails (-1). */
ORVANE_HOST_API orvane_host_analysis *orvane_host_analyse_results(const char *const *paths,
                                                                  uint32_t count,
                                                                  const char *calibration,
                                                                  uint32_t jobs);
/* Runs a command of the program as `orvane COMMAND ARGUMENTS...
 * [--calibration CALIBRATION] [--composition COMPOSITION] [--jobs JOBS]` does
 * (calibration and composition may be NULL). "analyse" is orvane_host_analyse
 * with composition; "reference", "benchtop" and "diagnostics" read the one
 * FILE in arguments ("-": standard input), "codes" describes the CODEs given
 * (every code when count is 0) and "version" takes none. calibration is read
 * by "analyse" and "benchtop" only, composition and jobs by "analyse" only.
 * The status, messages and results are those of an analysis; only "analyse"
 * has sessions, measurements and rejected files. An unknown command or a
 * wrong number of arguments is status 2 with a message. NULL only when out of
 * memory. */
ORVANE_HOST_API orvane_host_analysis *orvane_host_run(const char *command,
                                                      const char *const *arguments, uint32_t count,
                                                      const char *calibration,
                                                      const char *composition, uint32_t jobs);
/* The largest file (and standard input) read from now on by every call in
 * the process, in bytes, as the program's --max-file-size sets it; 0 restores
 * the default of 64 MiB. */
ORVANE_HOST_API void orvane_host_set_file_size_limit(uint64_t bytes);
/* The exit status the program would give: 0 clean, 1 some measurement
 * raised codes, 2 some file could not be read (or nothing was evaluated). */
ORVANE_HOST_API int orvane_host_status(const orvane_host_analysis *analysis);
/* The messages the program prints on standard error, one line each (each
 * line ends in a line break); "" when there are none. */
ORVANE_HOST_API const char *orvane_host_errors(const orvane_host_analysis *analysis);
/* Paths and messages of the rejected inputs, in the order the reports list
 * them, then of each sample left out of a session that was evaluated without
 * it (the path is the session's). */
ORVANE_HOST_API uint32_t orvane_host_rejected_count(const orvane_host_analysis *analysis);
ORVANE_HOST_API const char *orvane_host_rejected_file(const orvane_host_analysis *analysis,
                                                      uint32_t index);
ORVANE_HOST_API const char *orvane_host_rejected_message(const orvane_host_analysis *analysis,
                                                         uint32_t index);
/* The results as the program writes them to standard output in one of the
 * formats above; NULL when the program writes nothing (no session could be
 * read, or the input of a command was refused) or the format is unknown.
 * Valid until orvane_host_free. */
ORVANE_HOST_API const char *orvane_host_render(orvane_host_analysis *analysis, int format);

ORVANE_HOST_API uint32_t orvane_host_session_count(const orvane_host_analysis *analysis);
/* Fills *view; 0 on success, -1 when index is out of range. */
ORVANE_HOST_API int orvane_host_get_session(const orvane_host_analysis *analysis, uint32_t index,
                                            orvane_host_session *view);
/* Measurements in input order. */
ORVANE_HOST_API uint32_t orvane_host_measurement_count(const orvane_host_analysis *analysis);
ORVANE_HOST_API int orvane_host_get_measurement(const orvane_host_analysis *analysis,
                                                uint32_t index, orvane_host_measurement *view);

/* The results of every measurement as the columns of a table, written into
 * the caller's arrays of at least measurement_count values (a NULL array is
 * not written), for a front end that builds its table without a step per
 * measurement. The values per constituent go into table columns: the
 * result k of a measurement of session s is column
 * column_of[column_start[s] + k] (column_start: one value per session, in
 * the order of orvane_host_get_session), its percentage row i of
 * percentages[column * rows + i], its milligrams likewise; where no result
 * goes, the value is NaN (and where two results of a session name one
 * column, the later one is there). Rows from measurement_count on are not
 * written. */
typedef struct orvane_host_columns {
    uint64_t rows;                     /* values per column, at least measurement_count */
    uint32_t column_count;
    const uint32_t *column_start;
    const uint32_t *column_of;
    double *percentages;               /* column_count x rows */
    double *milligrams;                /* column_count x rows */
    double *total_milligrams;
    double *flow_rate;
    double *accepted_scan_percentage;
    int64_t *accepted_scan_count;
    int64_t *sample_scan_count;
    uint32_t *session;
    /* For each measurement the first one with the same codes, in the same
     * order (itself when there is none before it). */
    uint32_t *same_codes;
    /* For each measurement, the first of the measurements just before it
     * (up to itself) whose files all have the same text up to their last
     * "/" and a name after it; UINT32_MAX where the text after the last
     * "/" (or the whole, without one) is "", "." or "..". */
    uint32_t *same_folder;
} orvane_host_columns;
/* 0 on success, -1 when out of memory, when rows is below measurement_count
 * or when a column index is not below column_count. */
ORVANE_HOST_API int orvane_host_fill_columns(const orvane_host_analysis *analysis,
                                             const orvane_host_columns *columns);
/* One text column: the file (0), the path in it (1) or the name (2) of
 * every measurement, in input order, each text ended by a NUL byte; *size
 * is the length of the whole. NULL for another column or when out of
 * memory. Valid until orvane_host_free. */
ORVANE_HOST_API const char *orvane_host_text_column(orvane_host_analysis *analysis, int column,
                                                    size_t *size);
/* Writes the pixel_count values of the sample spectrum that the sample
 * pipeline computes for measurement `index` into spectrum (the measurement is
 * run again); 0 on success, -1 when index is out of range. */
ORVANE_HOST_API int orvane_host_sample_spectrum(const orvane_host_analysis *analysis,
                                                uint32_t index, double *spectrum);
ORVANE_HOST_API void orvane_host_free(orvane_host_analysis *analysis);

/* Reads and checks a calibration file as `--calibration PATH` does: 0 when
 * it is accepted, else -1 with the one-line message in message (cut to
 * size - 1 characters, NUL-terminated; size 0 writes nothing). */
ORVANE_HOST_API int orvane_host_check_calibration(const char *path, char *message, size_t size);

/* Reads and checks one file as a command reads it, kind naming how:
 * "session" or "sample" (analyse FILE, with the session a sample names),
 * "calibration" (a calibration file alone), "benchtop" (benchtop FILE, with
 * the session it names), "diagnostics" (diagnostics FILE) or "composition"
 * (a file of reference values, cli/composition.h). 0 when
 * accepted, else -1 with the message as orvane_host_check_calibration
 * gives it; an unknown kind is -1 with a message saying so. */
ORVANE_HOST_API int orvane_host_check_file(const char *kind, const char *path, char *message,
                                           size_t size);

/* The catalogue of quality codes, the table the program's `codes` prints. */
ORVANE_HOST_API uint32_t orvane_host_code_count(void);
ORVANE_HOST_API uint32_t orvane_host_code_at(uint32_t index);
/* The one-line meaning of a code; "unknown code" for one not in the catalogue. */
ORVANE_HOST_API const char *orvane_host_code_meaning(uint32_t code);
/* Its flag bit 0..47, or -1 when it has none. */
ORVANE_HOST_API int orvane_host_code_bit(uint32_t code);

/* A calibration read once and evaluated with by many analyses (a front end
 * that evaluates an archive in many calls keeps it instead of reading the
 * file on every call). It is immutable: any number of analyses, on any
 * threads, may use it at once. */
typedef struct orvane_host_calibration orvane_host_calibration;
/* Reads and checks a calibration from the text of its file, as
 * `--calibration NAME` reads the file NAME holding that text: the same
 * checks, the file size limit (orvane_host_set_file_size_limit) and NAME in
 * messages and results. NULL when it is refused, with the message as
 * orvane_host_check_calibration gives it (or when out of memory, with a
 * message saying so). */
ORVANE_HOST_API orvane_host_calibration *orvane_host_parse_calibration(const char *name,
                                                                       const char *text,
                                                                       size_t text_size,
                                                                       char *message, size_t size);
/* As orvane_host_analyse_results with a calibration that is already read
 * (NULL: each session's own). The calibration may be freed once this
 * returns. */
ORVANE_HOST_API orvane_host_analysis *orvane_host_analyse_calibrated(
    const char *const *paths, uint32_t count, const orvane_host_calibration *calibration,
    uint32_t jobs);
ORVANE_HOST_API void orvane_host_free_calibration(orvane_host_calibration *calibration);

#ifdef __cplusplus
}
#endif

#endif /* ORVANE_HOST_API_H */
