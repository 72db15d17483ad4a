/*
 * Exits 0 only when two library calls from C return expected values.
 */
#include <stdio.h>
#include <string.h>

#include <orvane.h>

int main(void) {
    char version[16] = "";
    double x[3] = {1.0, 2.0, 6.0}, m = 0.0;
    get_version(version);
    mean(3, x, &m);
    printf("%s %g\n", version, m);
    /* The mean is 9 / 3, exact in binary. */
    return strcmp(version, "2.2.0") == 0 && m == 3.0 ? 0 : 1;
}
