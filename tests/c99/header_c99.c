/* Compiled as strict C99: the public header must be valid C, and callable from it. */
#include <zefra.h>
#include <stdio.h>
#include <string.h>

int main(void) {
    int major = 0, minor = 0, patch = 0;
    zefra_opt opt;
    zefra_result r;
    zefra_version(&major, &minor, &patch);
    if (major != 2 || minor != 7 || patch != 1) return 1;
    if (major != ZEFRA_VERSION_MAJOR || minor != ZEFRA_VERSION_MINOR ||
        patch != ZEFRA_VERSION_BUGFIX)
        return 6;
    if (strcmp(zefra_algorithm_to_string(ZEFRA_LN_COBYLA), "LN_COBYLA") != 0) return 2;
    opt = zefra_create(ZEFRA_LN_NELDERMEAD, 2);
    if (!opt) return 3;
    r = zefra_set_xtol_rel(opt, 1e-6);
    if (r != ZEFRA_SUCCESS) return 4;
    if (zefra_get_xtol_rel(opt) != 1e-6) return 5;
    zefra_destroy(opt);
    puts("c99 header ok");
    return 0;
}
