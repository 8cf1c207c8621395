// Opening the files the plugin reads. Paths under /tmp are writable by
// anyone, so what sits at a path may be a FIFO with no writer, a device
// that never ends or a socket: the open never blocks, never takes a
// controlling terminal, is not inherited by the DSL script, and only a
// regular file counts. Anything else reads as a missing file.
#pragma once

#include <stddef.h>
#include <stdio.h>

// A stdio stream for reading the regular file at path, or nullptr.
FILE *file_fopen_regular(const char *path);

// All of the regular file at path, zero-terminated, in one heap block that
// the caller frees; *len is its length. nullptr when it is no regular file,
// cannot be read, or holds more than max bytes.
char *file_read_regular(const char *path, size_t max, size_t *len);
