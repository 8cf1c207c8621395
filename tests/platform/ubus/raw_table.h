// A data table whose only child claims 200 bytes in a table of 16: the
// bus passes it on untouched, and readers must bounds-check it.
#pragma once

#include <stdint.h>

alignas(4) inline const uint8_t raw_table_bytes[16] = {
    0x00, 0x00, 0x00, 0x10,  // root table, 16 bytes
    0x83, 0x00, 0x00, 0xc8,  // extended string child, 200 bytes
    0x00, 0x02, 'a',  0x00,  // name "a"
    'b',  'c',  'd',  'e',
};
