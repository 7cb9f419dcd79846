/* Every subroutine of the Fortran interface is exported under each of its
 * linkage names (name_, name__ for names with an underscore, name, NAME), and
 * all of them are the same function. */
#define _GNU_SOURCE
#include <ctype.h>
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

/* The program opens the shared library at run time, builds the spellings of each entry in this
   table and looks every one up with dlsym. The address found for the spelling with one trailing
   underscore is the reference that the others must equal. Mismatches are counted rather than
   ending the run, and any of them makes the exit status nonzero. */
static const char *const names[] = {
    "zef_create", "zef_copy", "zef_destroy", "zef_optimize", "zef_set_min_objective",
    "zef_set_max_objective", "zef_set_batch_objective", "zef_set_journal", "zef_set_journal_sync", "zef_get_algorithm", "zef_get_dimension", "zef_get_lower_bounds",
    "zef_set_lower_bounds", "zef_set_lower_bounds1", "zef_get_upper_bounds",
    "zef_set_upper_bounds", "zef_set_upper_bounds1", "zef_remove_inequality_constraints",
    "zef_add_inequality_constraint", "zef_add_inequality_mconstraint",
    "zef_remove_equality_constraints", "zef_add_equality_constraint",
    "zef_add_equality_mconstraint", "zef_get_stopval", "zef_get_ftol_rel", "zef_get_ftol_abs",
    "zef_get_xtol_rel", "zef_get_maxtime", "zef_set_stopval", "zef_set_ftol_rel",
    "zef_set_ftol_abs", "zef_set_xtol_rel", "zef_set_maxtime", "zef_set_xtol_abs1",
    "zef_set_x_weights1", "zef_get_xtol_abs", "zef_set_xtol_abs", "zef_get_x_weights",
    "zef_set_x_weights", "zef_set_initial_step", "zef_set_default_initial_step",
    "zef_set_initial_step1", "zef_get_initial_step", "zef_get_maxeval", "zef_get_numevals",
    "zef_get_force_stop", "zef_get_population", "zef_get_vector_storage", "zef_set_maxeval",
    "zef_set_force_stop", "zef_set_population", "zef_set_vector_storage", "zef_force_stop",
    "zef_get_errmsg",
    "zef_set_local_optimizer", "zefrac", "zefram", "zefsr", "zefsrt", "zefrav", "zefgls",
    "zefsls", "zefgsp", "zefssp",
};

/* The upper-case form; the vector-storage pair keeps its last words in lower case. */
static void upper_name(const char *name, char *out) {
    size_t i;
    if (strcmp(name, "zef_get_vector_storage") == 0) {
        strcpy(out, "ZEF_GET_vector_storage");
        return;
    }
    if (strcmp(name, "zef_set_vector_storage") == 0) {
        strcpy(out, "ZEF_SET_vector_storage");
        return;
    }
    /* The cast keeps the argument in the range toupper accepts even where char is signed;
       underscores pass through unchanged. */
    for (i = 0; name[i]; ++i) out[i] = (char)toupper((unsigned char)name[i]);
    out[i] = '\0';
}

int main(void) {
    /* RTLD_NOW resolves the library's undefined functions at load, so a missing dependency fails
       here. */
    void *lib = dlopen("libzefra.so.2", RTLD_NOW);
    size_t i, checked = 0;
    int failures = 0;
    if (!lib) {
        printf("cannot open libzefra: %s\n", dlerror());
        return 1;
    }
    for (i = 0; i < sizeof names / sizeof names[0]; ++i) {
        /* upper_name gets no buffer size, so a row must hold the longest entry: 33 characters, or
           36 bytes with two underscores and the terminator. */
        char buf[4][96];
        int forms = 0, k;
        void *first;
        snprintf(buf[forms++], sizeof buf[0], "%s_", names[i]);
        /* zef_copy yields four spellings, zefrac only three. */
        if (strchr(names[i], '_')) snprintf(buf[forms++], sizeof buf[0], "%s__", names[i]);
        snprintf(buf[forms++], sizeof buf[0], "%s", names[i]);
        upper_name(names[i], buf[forms++]);
        /* If this lookup gives null, the first pass below reports it as not exported, and the
           spellings that do exist are then reported as different functions. */
        first = dlsym(lib, buf[0]);
        for (k = 0; k < forms; ++k) {
            void *p = dlsym(lib, buf[k]);
            if (!p || p != first) {
                printf("FAIL %s: %s\n", buf[k], p ? "a different function" : "not exported");
                ++failures;
            }
            ++checked;
        }
    }
    /* A spelling adds at most one failure, so the passed count cannot go negative. */
    printf("%lu names checked: %d passed, %d failed\n", (unsigned long)checked,
           (int)checked - failures, failures);
    dlclose(lib);
    return failures != 0;
}
