// SPDX-License-Identifier: GPL-3.0-or-later
/*
 * What the fixture (VirtualBus.cpp) tells VirtualUart about the wire while
 * a program runs: foreign talkers' characters, one record each, and the
 * adapter pulled out and put back, on a pipe whose read end the program
 * inherits at kVbusRxFd. C, for VirtualUart.
 *
 * Foreign talkers send at SeaTalk's 4800 baud, whatever the program set.
 */
#ifndef VANTRELL_VBUS_WIRE_H
#define VANTRELL_VBUS_WIRE_H

#include <stdint.h>

/* Far from the program's own descriptors and from the log's (900 up). */
enum { kVbusRxFd = 800, kVbusForeignBaud = 4800 };

enum VbusRecordKind {
    kVbusChar = 'c',         /* value with its ninth bit */
    kVbusFramingError = 'f', /* value and ninth bit, a stop bit of 0, a bit of 1 */
    kVbusBreak = 'b',        /* the line held low for bits (1 to 63) bit times, then a bit of 1 */
    kVbusIdle = 'i',         /* nothing on the line for bits bit times */
    kVbusUnplug = 'u',       /* the adapter is pulled out, now */
    kVbusPlug = 'p',         /* and put back: it can be opened again */
    kVbusOverrun = 'o',      /* value and ninth bit on the wire, lost by the program's receiver (an overrun) */
    kVbusAfterRead = 'r',    /* nothing more until the program has read every character heard so far */
};

struct VbusRecord {
    uint8_t kind;  /* a VbusRecordKind */
    uint8_t value;
    uint8_t ninth;
    uint8_t reserved;
    uint32_t bits;
};

#endif
