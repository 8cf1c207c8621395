// Opening the files the plugin reads. Paths under /tmp are writable by
// anyone, so what sits at a path may be a FIFO with no writer, a device
// that never ends or a socket: the open never blocks, never takes a
// controlling terminal, is not inherited by the DSL script, and only a
// regular file counts. Anything else reads as a missing file.
//
// Nor is any file read without a bound: a sparse file may claim
// gigabytes it never stored, a proc file may have no end. Each kind of
// file has its limit, far above what a router holds; a file past it (by
// its size, or by what reading it gives) is a failed file, and so is one
// whose read fails. Each reader takes the place of its call's outcome
// (rpc_request's files_failed) and sets it for a failed file: a method
// that read one fails as a whole, rather than answer with part of it.
#pragma once

#include <stddef.h>
#include <stdio.h>
#include <sys/types.h>

// A lease file of dnsmasq or odhcpd.
inline constexpr size_t file_max_lease = 16u << 20;
// /etc/ethers: a router names a few thousand hosts there at most.
inline constexpr size_t file_max_ethers = 4u << 20;
// /etc/board.json.
inline constexpr size_t file_max_board = 16u << 20;
// A sysfs attribute: the kernel writes at most a page of text.
inline constexpr size_t file_max_sysfs = 4096;

// Bytes asked for past a limit, to tell a longer file: one whole 8-byte
// entry, as some proc files refuse shorter reads.
inline constexpr size_t file_probe = 8;

// A stdio stream for reading the regular file at path: a copy of it taken
// at the open, so that what the stream gives ends where the file did then.
// nullptr when it is no regular file (as if missing), and when it cannot
// be read or holds more than max bytes (a failed file).
FILE *file_fopen_regular(const char *path, size_t max, bool *failed);

// The same for a reader that counts what it reads against max itself (the
// lease stream's block reader): the stream reads the file itself, not a
// copy, but for a file whose size says 0 (a proc file), copied up to max
// first.
FILE *file_fopen_counted(const char *path, size_t max, bool *failed);

// All of the regular file at path, zero-terminated, in one heap block that
// the caller frees; *len is its length. nullptr when it is no regular file,
// and when it cannot be read or holds more than max bytes (a failed file).
char *file_read_regular(const char *path, size_t max, size_t *len, bool *failed);

// The attribute at path, relative to dirfd, with one read() into buf,
// which holds max + file_probe + 1 bytes: its length, with the text
// terminated. -1 when it cannot be opened or read (some attributes refuse
// reads), and when it holds more than max bytes (a failed file).
ssize_t file_read_attr(int dirfd, const char *path, char *buf, size_t max, bool *failed);
