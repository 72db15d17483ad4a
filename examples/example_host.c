/*
 * A minimal instrument host: it fills the records the way a host program
 * does, calls the library and prints what comes back.
 */
#include <math.h>
#include <stdint.h>
#include <stdio.h>

#include "orvane.h"

#define PIXELS 16
#define CONSTITUENTS 4

int main(void) {
    char version[16] = "";
    get_version(version);
    printf("orvane %s\n", version);

    /* A smooth lamp curve as a detector would see it. */
    double axis[PIXELS], lamp[PIXELS];
    for (int i = 0; i < PIXELS; ++i) {
        axis[i] = 900.0 + 10.0 * i;
        lamp[i] = 30000.0 * exp(-0.5 * ((i - 7.5) / 4.0) * ((i - 7.5) / 4.0));
    }
    double level, spread, middle;
    mean(PIXELS, lamp, &level);
    stdev(PIXELS, lamp, &level, &spread);
    get_median(PIXELS, lamp, &middle);
    double intercept, slope;
    polyfit1(PIXELS, axis, lamp, &intercept, &slope);
    printf("lamp level %.3f, spread %.3f, median %.3f\n", level, spread, middle);
    printf("lamp trend %.6f counts/nm\n", slope);

    /* An output record, cleared as the pipelines clear it. */
    uint32_t pixel_count = PIXELS, constituent_count = CONSTITUENTS;
    sample_input measurement = {0};
    measurement.pixel_count = &pixel_count;
    measurement.constituent_count = &constituent_count;
    double milligrams[CONSTITUENTS], percentages[CONSTITUENTS];
    double dark[PIXELS], reference[PIXELS], sample[PIXELS];
    double total = 0.0, flow = NAN, accepted_percentage = 0.0;
    uint32_t accepted = 0, error_count = 0, errors[ORVANE_ERROR_CAPACITY];
    unsigned char flags[ORVANE_FLAG_BYTES], outlier = 0;
    analysis_output output = {milligrams, &total, &flow, percentages, NULL, NULL, dark,
                              reference, sample, &accepted, &accepted_percentage,
                              &error_count, errors, flags, &outlier};
    initialize_output_structure(&measurement, &output, ORVANE_ERROR_CAPACITY);
    printf("errors after clearing: %u\n", error_count);
    print_errors(&output);
    return 0;
}
