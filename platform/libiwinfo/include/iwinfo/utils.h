/* libiwinfo: helpers shared by the backends and their callers. */
#ifndef IWINFO_UTILS_H
#define IWINFO_UTILS_H

#include <iwinfo.h>

/* Ends the backend state of the last lookup. */
void iwinfo_close(void);

#endif
