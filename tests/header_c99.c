/* The public header compiles as strict C99, and its records have the
 * documented number of pointer fields with the named fields in place. */
#include <stddef.h>

#include "orvane.h"

/* C99 has no static assertion, so a false condition gives the typedef an array size of -1, which
   does not compile. The type is pasted into the typedef's name and must therefore be a single
   identifier. */
#define FIELDS(type, count) \
    typedef char fields_of_##type[sizeof(type) == (count) * sizeof(void *) ? 1 : -1]
/* The index counts pointers from 0: the last of 27 fields has index 26. A field inserted, removed
   or moved ahead of a checked one shifts its offset and stops the build. */
#define AT(type, field, index) \
    typedef char place_of_##type##_##field[offsetof(type, field) == (index) * sizeof(void *) ? 1 : -1]

FIELDS(sample_input, 27);
FIELDS(reference_input, 27);
FIELDS(sbc_constituent, 10);
FIELDS(analysis_output, 15);
FIELDS(check_limits, 44);
FIELDS(percentage_limit, 4);
FIELDS(benchtop_result, 7);
FIELDS(diagnostics_input, 23);
FIELDS(diagnostics_output, 12);
FIELDS(gpr_target, 9);
FIELDS(gpr_preprocessing, 16);
FIELDS(gpr_model, 13);
FIELDS(gpr_constituent, 5);
/* These records are reached by their struct tags; the aliases give FIELDS and AT the one-word name
   that pasting needs. */
typedef struct gpr_calibration calibration_record;
typedef struct blockage_history blockage_record;
typedef struct dft_milligrams dft_record;
typedef struct hardware_input hardware_record;
FIELDS(calibration_record, 13);
FIELDS(blockage_record, 3);
FIELDS(dft_record, 4);
FIELDS(hardware_record, 7);

AT(sample_input, pixel_axis, 9);
AT(sample_input, flow_factor, 18);
AT(sample_input, dft_milligrams, 26);
AT(analysis_output, outlier_flag, 14);
AT(check_limits, percentage_limits, 14);
AT(check_limits, hw_reading_2_warning, 25);
AT(check_limits, autostop_empty_limit, 43);
AT(gpr_model, preprocessing, 12);
AT(gpr_preprocessing, projection_input_count, 15);
AT(calibration_record, constituents, 12);
AT(diagnostics_input, level, 22);

int orvane_header_compiles_as_c(void) {
    sample_input s = {0};
    analysis_output o = {0};
    check_limits l = {0};
    bool stop;
    (void)s;
    (void)o;
    (void)l;
    /* bool must come from the public header, as nothing else included here defines it. */
    stop = sizeof(bool) == 1;
    return stop ? 1 : 0;
}
