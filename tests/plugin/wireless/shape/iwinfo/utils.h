/* The second rendering's helpers: iwinfo_close alone. */
#ifndef KIV_SHAPE_IWINFO_UTILS_H
#define KIV_SHAPE_IWINFO_UTILS_H

#ifdef __cplusplus
extern "C" {
#endif

void iwinfo_close(void);

#ifdef __cplusplus
}
#endif

#endif
