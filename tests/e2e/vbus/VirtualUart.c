// SPDX-License-Identifier: GPL-3.0-or-later
/*
 * VirtualUart: makes a pseudo-terminal behave like a 16550 UART for the
 * programs under test, and records what that UART would put on the wire.
 *
 * Loaded with LD_PRELOAD into an unmodified vantrell, vantrell-send or
 * vantrell-gateway (and whatever they start). A
 * Linux pty alone cannot stand in for a serial port: tcsetattr on a pty
 * clears PARENB and forces CS8, so a backend that reads its settings back
 * sees the parity dropped; a pty has no modem lines; and its tcdrain returns
 * at once. So for every file descriptor that refers to the virtual device
 * this library answers those calls itself:
 *
 *   - a shadow termios holds what the program set and is what tcgetattr
 *     returns; the settings are still passed to the pty so that output
 *     processing (OPOST, ONLCR, ...) really happens on the way to the master;
 *   - DTR/RTS kept for TIOCMGET/TIOCMBIS/TIOCMBIC/TIOCMSET;
 *   - a model of the line: every written byte occupies start + data +
 *     parity + stop bit times at the configured speed, queued after the byte
 *     before it, its parity bit as the UART computes it (odd, even, or with
 *     CMSPAR mark or space). TIOCOUTQ counts the bytes not yet fully on the
 *     wire at the current CLOCK_MONOTONIC time, TIOCSERGETLSR reports
 *     TIOCSER_TEMT once the last one has left, and tcdrain sleeps until then.
 *
 * The wire is shared, as SeaTalk's is, and the UART hears it:
 *
 *   - the level of the wire is the wired AND of every frame on it (the bus
 *     idles high and any talker pulls it low): the program's own frames and
 *     foreign talkers' at 4800 baud;
 *   - foreign talkers' characters, framing errors, breaks and idle gaps
 *     come from the test as records (VbusWire.h) on a pipe at VBUS_RX_FD.
 *     They are taken in whenever the program reads or polls the device (or
 *     asks FIONREAD) and put on the wire back to back from then on, or from
 *     when the line is free if it is busy;
 *   - a modelled receiver, as a 16550's: it waits for a falling edge,
 *     samples each bit in its middle under the settings in force at the
 *     start bit, and checks the parity bit against the parity in force when
 *     the frame ends (a short history of settings changes is kept). A stop
 *     bit of 0 is a framing error, a frame of 0s with it a break. So the
 *     program hears its own bytes back when their frames end, and two
 *     talkers that overlap come out as a UART would make of the mix;
 *   - what it hears reaches the program as the 8250 driver and the n_tty
 *     line discipline would hand it over, going by the program's iflag
 *     (INPCK, PARMRK, IGNPAR, IGNBRK, BRKINT, ISTRIP, INLCR, IGNCR, ICRNL;
 *     canonical mode is not modelled): with INPCK and PARMRK a flawed
 *     character is 0xFF 0x00 c, a break 0xFF 0x00 0x00, a data 0xFF is
 *     0xFF 0xFF; with INPCK alone a flawed character is 0x00. read(),
 *     FIONREAD/TIOCINQ, tcflush(TCIFLUSH) and poll(POLLIN) on the device
 *     work on that input, which holds 4096 bytes as the line discipline
 *     does; TIOCGICOUNT counts as the 8250 does (a break is not also a
 *     framing error, a framing error with a parity error counts as a parity
 *     error). A foreign character the test marks as lost to an overrun is
 *     counted as one and never handed over, as when a 16550's FIFO is
 *     full. The pty itself never carries input;
 *   - poll() and ppoll() with POLLIN on the device wake when the next
 *     modelled character ends or the pipe has records; a blocking read
 *     waits the same way (for one byte, whatever VMIN asks, but none at all
 *     with VMIN 0). select() and epoll are not modelled: a program waiting
 *     with them never sees input.
 *
 * The adapter can be pulled out and put back, as records on the pipe: once
 * an unplug record is taken in (whenever the program reads, polls or opens
 * the device), the device is gone as with VBUS_FAIL_AFTER, and bytes
 * written that had not started on the wire never reach it (logged as
 * "unplug", which the trace reads like an output flush). A plug record
 * brings it back as a fresh UART: a new open works, with the line, the
 * receiver and the settings as a newly plugged adapter has them, while a
 * descriptor opened before stays dead, as a hung-up tty's does. A program
 * that waits for the device to come back takes the plug in when it next
 * tries to open it.
 *
 * The descriptor is recognised by its st_rdev, whatever path opened it, so
 * a bind mount of the pty slave at /dev/ttyS0 is caught as well.
 *
 * Environment:
 *   VBUS_DEVICE      "major:minor" of the pty slave (required to do anything)
 *   VBUS_LOG         file that receives one line per event (appended)
 *   VBUS_FAIL_AFTER  k: once k bytes have gone out, the device is gone, as
 *                    a USB adapter pulled mid-pass: from the next settings
 *                    call or write on, writes, reads, ioctls and termios
 *                    calls fail with EIO, poll reports POLLHUP|POLLERR, and
 *                    a new open ENOENT. The test's records can pull it out
 *                    at any moment too, and put it back (below)
 *   VBUS_RX_FD       the descriptor of the pipe of foreign records; only a
 *                    process that reads or polls the device takes from it
 *   VBUS_DEAF        1: the interface has no receive line; nothing is heard
 *   VBUS_NO_MARK_SPACE 1: a driver without mark and space parity, which
 *                    takes CMSPAR and quietly drops it
 *   VBUS_RX_BATCH_US n: what the receiver hears reaches the program in
 *                    batches, as a USB adapter's packets do: a character
 *                    is readable (and counted) from the first multiple of
 *                    n microseconds of CLOCK_MONOTONIC at or after its stop
 *                    bit; a USB adapter with a 16 ms latency timer is 16000
 *   VBUS_RX_FIFO     n: what the receiver hears reaches the program as a
 *                    16550's receive FIFO with its trigger level at n hands
 *                    it over (the 8250 driver sets 8 for a 16550A; a
 *                    PL011, a Raspberry Pi's UART, interrupts at half its
 *                    FIFO alike): all the FIFO holds, once n characters
 *                    have ended or once 4 character times have passed
 *                    since the last one ended without another (the
 *                    character timeout). Without it (or with
 *                    VBUS_RX_BATCH_US) a character is readable as soon as
 *                    its stop bit ends
 *   VBUS_STATS       a file of at least 8 bytes: the processor time this
 *                    library spends inside the program's read, write,
 *                    ioctl, poll and ppoll calls is added up there (in
 *                    nanoseconds, a native uint64_t at offset 0), leaving
 *                    out the calls it makes for the program as the program
 *                    would have made them itself (a read of its standard
 *                    input, the wait it asked for). A benchmark reads it to
 *                    tell the model's share of the process from the
 *                    program's. Counting costs a few clock reads a call,
 *                    which count as the model's
 *   VBUS_TTY_SYS     the device's folder under /sys/class/tty: with
 *                    VBUS_RX_BATCH_US or VBUS_RX_FIFO, what the program
 *                    writes to its device/latency_timer (milliseconds) or
 *                    rx_trig_bytes is followed from the next call on, as
 *                    the drivers do; a new trigger level empties the FIFO
 *                    (what it held is lost), as the 8250 driver's does
 *   VBUS_COLLIDE_AT  k[,k...]: the k-th byte written (counted from 1 since
 *                    the program started) collides with a foreign 0x00 that
 *                    starts 3 bit times into it, so its echo comes back
 *                    garbled and the line is busy 3 bit times past it
 *
 * Log lines are "<event> t=<ns> pid=<pid> fd=<fd> key=value ...", t being
 * CLOCK_MONOTONIC when the call was made. BusLog.h reads them back. What
 * the receiver heard is logged when a call on the device catches up with
 * the line ("rx", with the frame's own times), as are foreign frames put on
 * the wire ("foreign") and forced collisions ("collide").
 *
 * The state is per process: the programs under test open the device from one
 * process. Calls may come from several threads, hence the mutex; nothing
 * sleeps while holding it.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "VbusWire.h"

#define VU_EXPORT __attribute__((visibility("default")))

/* A 16550's driver buffers one page of output; a write beyond that blocks
 * or, on a non-blocking descriptor, returns EAGAIN. The line discipline
 * holds as much input. */
enum {
    kQueueCapacity = 4096,
    kTxRing = kQueueCapacity + 64, /* ours on the wire, and a few heard but not yet let go */
    kForeignRing = 1024,
    kRxCapacity = 4096,
    kHistory = 64,
    kMaxCollisions = 16,
    kMaxPollFds = 256,
    kCollideOffsetBits = 3,
    kFifoDepth = 64,         /* a trigger level beyond this is taken as this */
    kFifoTimeoutChars = 4,   /* a 16550's character timeout */
};

static const int64_t kNsPerS = 1000000000;

/* A stretch of the wire one talker drives, start to end. Bit i of levels
 * is the level of its bit time i (1 high). */
typedef struct {
    int64_t start, end;
    unsigned long baud;
    unsigned nbits; /* up to 64 */
    uint64_t levels;
    int lost; /* a foreign character the receiver loses to an overrun */
} Frame;

/* A frame as the receiver sampled it. */
typedef struct {
    int64_t start, end; /* start bit to the end of the stop bit */
    int64_t next;       /* where the receiver looks for the next start bit */
    unsigned value;
    int parityBit;      /* -1: the frame had no parity bit */
    int stopHigh;
} Heard;

/* The kernel's own termios layout, for TCGETS/TCSETS* issued as ioctls. */
struct KernelTermios {
    tcflag_t c_iflag;
    tcflag_t c_oflag;
    tcflag_t c_cflag;
    tcflag_t c_lflag;
    cc_t c_line;
    cc_t c_cc[19];
};

typedef int (*OpenFn)(const char*, int, ...);
typedef int (*OpenatFn)(int, const char*, int, ...);
typedef int (*CloseFn)(int);
typedef ssize_t (*WriteFn)(int, const void*, size_t);
typedef int (*IoctlFn)(int, unsigned long, ...);
typedef int (*TcgetattrFn)(int, struct termios*);
typedef int (*TcsetattrFn)(int, int, const struct termios*);
typedef int (*TcdrainFn)(int);
typedef int (*TcflushFn)(int, int);
typedef int (*PollFn)(struct pollfd*, nfds_t, int);
typedef int (*FlockFn)(int, int);
typedef ssize_t (*ReadFn)(int, void*, size_t);
typedef int (*PpollFn)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*);

static struct {
    OpenFn open, open64;
    OpenatFn openat, openat64;
    CloseFn close;
    WriteFn write;
    IoctlFn ioctl;
    TcgetattrFn tcgetattr;
    TcsetattrFn tcsetattr;
    TcdrainFn tcdrain;
    TcflushFn tcflush;
    PollFn poll;
    FlockFn flock;
    ReadFn read;
    PpollFn ppoll;
} g_real;

static pthread_once_t g_once = PTHREAD_ONCE_INIT;
static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;

static dev_t g_device;           /* 0: no virtual device configured */
static char g_logPath[4096];
static long long g_failAfter = -1;
static int g_deaf;
static int g_noMarkSpace;
static int64_t g_rxBatchNs; /* 0: each character is readable once its stop bit ends */
static int g_rxFifoTrigger; /* 0: no receive FIFO; each character is handed over alone */
static char g_ttySys[256];   /* VBUS_TTY_SYS; empty: the attributes are not followed */
static struct timespec g_latencyTimerSeen, g_fifoTriggerSeen; /* the attributes' mtimes last looked at */
static long ChangedAttribute(const char* attribute, struct timespec* seen);
static long long g_collideAt[kMaxCollisions];
static int g_collisions;
static int g_rxFd = -1; /* the pipe of foreign records */
static dev_t g_rxDev;
static ino_t g_rxIno;

/* Device state, under g_lock. */
static int g_shadowValid;
static struct termios g_shadow;
static int g_modemLines;
static long long g_bytesAccepted;
static int g_gone;
/* Which plugging-in of the adapter each descriptor was opened under: one
 * from before the last unplug stays dead. */
enum { kMaxTrackedFd = 1024 };
static unsigned g_plugs;
static int64_t g_unplugAt = -1; /* an unplug waiting for the frames before it */
static unsigned g_openedUnder[kMaxTrackedFd];
static Frame g_tx[kTxRing];       /* our frames, oldest first, until heard and gone */
static int g_txHead, g_txCount;
static int64_t g_lineFree;        /* when the last queued byte leaves the line */
static Frame g_foreign[kForeignRing]; /* foreign frames, by start */
static int g_foreignHead, g_foreignCount;
static int64_t g_foreignFree;     /* when the last foreign frame leaves the line */
static struct VbusRecord g_partial; /* a record read in part */
static size_t g_partialLen;
static int g_rxEnded;             /* the test closed its end of the pipe */
static int g_heldForRead;         /* the test's later records wait until the program has read all */
static struct {
    int64_t t;
    struct termios s;
} g_history[kHistory];            /* the settings in force from t on, oldest first */
static int g_historyHead, g_historyCount;
static int64_t g_rxScan;          /* the receiver looks for a start bit from here */
static int64_t g_nextRxEnd = INT64_MAX; /* when the character now arriving ends (without a FIFO) */
static unsigned char g_rxBuf[kRxCapacity]; /* input the program has not read */
static int g_rxHead, g_rxCount;
static struct serial_icounter_struct g_icount;
static Heard g_fifo[kFifoDepth];  /* heard, not yet handed over by the receive FIFO */
static int g_fifoCount;

static void* Resolve(const char* name) {
    void* fn = dlsym(RTLD_NEXT, name);
    if (fn == NULL) {
        static const char msg[] = "VirtualUart: a libc function is missing\n";
        (void)syscall(SYS_write, 2, msg, sizeof msg - 1);
        abort();
    }
    return fn;
}

#define RESOLVE(field, name)                       \
    do {                                           \
        void* p_ = Resolve(name);                  \
        memcpy(&g_real.field, &p_, sizeof p_);     \
    } while (0)

static void OpenStats(void);

static void Init(void) {
    RESOLVE(open, "open");
    RESOLVE(open64, "open64");
    RESOLVE(openat, "openat");
    RESOLVE(openat64, "openat64");
    RESOLVE(close, "close");
    RESOLVE(write, "write");
    RESOLVE(ioctl, "ioctl");
    RESOLVE(tcgetattr, "tcgetattr");
    RESOLVE(tcsetattr, "tcsetattr");
    RESOLVE(tcdrain, "tcdrain");
    RESOLVE(tcflush, "tcflush");
    RESOLVE(poll, "poll");
    RESOLVE(flock, "flock");
    RESOLVE(read, "read");
    RESOLVE(ppoll, "ppoll");

    const char* device = getenv("VBUS_DEVICE");
    unsigned int major = 0, minor = 0;
    if (device != NULL && sscanf(device, "%u:%u", &major, &minor) == 2) g_device = makedev(major, minor);
    const char* log = getenv("VBUS_LOG");
    if (log != NULL) snprintf(g_logPath, sizeof g_logPath, "%s", log);
    const char* failAfter = getenv("VBUS_FAIL_AFTER");
    if (failAfter != NULL && *failAfter != '\0') g_failAfter = strtoll(failAfter, NULL, 10);
    const char* deaf = getenv("VBUS_DEAF");
    g_deaf = deaf != NULL && strcmp(deaf, "1") == 0;
    const char* noMarkSpace = getenv("VBUS_NO_MARK_SPACE");
    g_noMarkSpace = noMarkSpace != NULL && strcmp(noMarkSpace, "1") == 0;
    const char* batch = getenv("VBUS_RX_BATCH_US");
    if (batch != NULL && *batch != '\0') g_rxBatchNs = strtoll(batch, NULL, 10) * 1000;
    const char* ttySys = getenv("VBUS_TTY_SYS");
    if (ttySys != NULL && strlen(ttySys) < sizeof g_ttySys - 32) {
        strcpy(g_ttySys, ttySys);
        /* As the fixture made them, which the environment says: only a
         * write from here on changes what the receiver does. */
        (void)ChangedAttribute("device/latency_timer", &g_latencyTimerSeen);
        (void)ChangedAttribute("rx_trig_bytes", &g_fifoTriggerSeen);
    }
    const char* fifo = getenv("VBUS_RX_FIFO");
    if (fifo != NULL && *fifo != '\0' && g_rxBatchNs == 0) {
        long trigger = strtol(fifo, NULL, 10);
        g_rxFifoTrigger = trigger < 1 ? 0 : trigger > kFifoDepth ? kFifoDepth : (int)trigger;
    }
    const char* collide = getenv("VBUS_COLLIDE_AT");
    for (char* end = NULL; collide != NULL && *collide != '\0' && g_collisions < kMaxCollisions; collide = end) {
        long long k = strtoll(collide, &end, 10);
        if (end == collide) break;
        g_collideAt[g_collisions++] = k;
        if (*end == ',') ++end;
    }
    /* The pipe stays open across exec: the process that opens the port may
     * be one the started program runs (SignalK running the gateway). */
    const char* rxFd = getenv("VBUS_RX_FD");
    struct stat st;
    if (rxFd != NULL && *rxFd != '\0') {
        int fd = atoi(rxFd);
        if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
            g_rxFd = fd;
            g_rxDev = st.st_dev;
            g_rxIno = st.st_ino;
            (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
    }
    OpenStats();
}

static void EnsureInit(void) { pthread_once(&g_once, Init); }

/* ---- what the model itself costs ----------------------------------------- */

static uint64_t* g_selfNs; /* in VBUS_STATS's file; NULL: not counted */
static __thread int g_selfDepth;
static __thread int64_t g_selfSince;

static void OpenStats(void) {
    const char* stats = getenv("VBUS_STATS");
    if (stats == NULL || *stats == '\0') return;
    long fd = syscall(SYS_openat, AT_FDCWD, stats, O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    void* map = mmap(NULL, sizeof *g_selfNs, PROT_READ | PROT_WRITE, MAP_SHARED, (int)fd, 0);
    (void)syscall(SYS_close, fd);
    if (map != MAP_FAILED) g_selfNs = map;
}

static int64_t ThreadCpuNs(void) {
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

static void SelfAdd(void) {
    int saved = errno;
    __atomic_add_fetch(g_selfNs, (uint64_t)(ThreadCpuNs() - g_selfSince), __ATOMIC_RELAXED);
    errno = saved;
}

/* The model's work inside one of the program's calls: from SelfEnter to
 * SelfLeave, less what lies between SelfPause and SelfResume (a call made
 * for the program, as it would have made it). They nest. */
static void SelfEnter(void) {
    if (g_selfNs != NULL && g_selfDepth++ == 0) g_selfSince = ThreadCpuNs();
}

static void SelfLeave(void) {
    if (g_selfNs != NULL && --g_selfDepth == 0) SelfAdd();
}

static void SelfPause(void) {
    if (g_selfNs != NULL && g_selfDepth > 0) SelfAdd();
}

static void SelfResume(void) {
    if (g_selfNs != NULL && g_selfDepth > 0) g_selfSince = ThreadCpuNs();
}

static int64_t Now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

static void SleepUntil(int64_t deadline) {
    struct timespec ts = {(time_t)(deadline / 1000000000), (long)(deadline % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, NULL) == EINTR) {
    }
}

static int IsDevice(int fd) {
    EnsureInit();
    if (g_device == 0 || fd < 0) return 0;
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == g_device;
}

/* Whether fd is the device, the looking counted as the model's work: a
 * program's call on any other descriptor costs the model that much. */
static int CountedIsDevice(int fd) {
    SelfEnter();
    int device = IsDevice(fd);
    SelfLeave();
    return device;
}

/* The log's descriptor sits high, out of the program's way, and is checked
 * before each line: a program may close or dup2 over any descriptor, and a
 * log line must never land in one of its files. Checking costs one fstat;
 * reopening per line would cost far more and show in the timings. */
static int g_logFd = -1;
static dev_t g_logDev;
static ino_t g_logIno;

static int LogFd(void) {
    struct stat st;
    if (g_logFd >= 0 && fstat(g_logFd, &st) == 0 && st.st_dev == g_logDev && st.st_ino == g_logIno) return g_logFd;
    long fd = syscall(SYS_openat, AT_FDCWD, g_logPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    int high = fcntl((int)fd, F_DUPFD_CLOEXEC, 900);
    (void)syscall(SYS_close, fd);
    if (high < 0 || fstat(high, &st) != 0) return -1;
    g_logFd = high;
    g_logDev = st.st_dev;
    g_logIno = st.st_ino;
    return g_logFd;
}

static void Log(const char* event, int fd, int64_t t, const char* fmt, ...) {
    if (g_logPath[0] == '\0') return;
    char line[512];
    int n = snprintf(line, sizeof line, "%s t=%lld pid=%d fd=%d", event, (long long)t, (int)getpid(), fd);
    if (fmt != NULL && n > 0 && (size_t)n < sizeof line) {
        line[n++] = ' ';
        va_list args;
        va_start(args, fmt);
        int more = vsnprintf(line + n, sizeof line - (size_t)n, fmt, args);
        va_end(args);
        if (more > 0) n += more;
    }
    if (n <= 0) return;
    if ((size_t)n >= sizeof line - 1) n = (int)sizeof line - 2;
    line[n++] = '\n';
    int saved = errno;
    static pthread_mutex_t logLock = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutex_lock(&logLock);
    int logFd = LogFd();
    if (logFd >= 0) (void)syscall(SYS_write, logFd, line, (size_t)n);
    pthread_mutex_unlock(&logLock);
    errno = saved;
}

static const char* ParityName(const struct termios* t) {
    if ((t->c_cflag & PARENB) == 0) return "none";
    if ((t->c_cflag & CMSPAR) != 0) return (t->c_cflag & PARODD) != 0 ? "mark" : "space";
    return (t->c_cflag & PARODD) != 0 ? "odd" : "even";
}

static unsigned DataBits(const struct termios* t) {
    switch (t->c_cflag & CSIZE) {
        case CS5: return 5;
        case CS6: return 6;
        case CS7: return 7;
        default: return 8;
    }
}

static unsigned StopBits(const struct termios* t) { return (t->c_cflag & CSTOPB) != 0 ? 2 : 1; }

static unsigned long Baud(const struct termios* t) {
    static const struct {
        speed_t code;
        unsigned long baud;
    } table[] = {{B50, 50},       {B75, 75},         {B110, 110},       {B134, 134},
                 {B150, 150},     {B200, 200},       {B300, 300},       {B600, 600},
                 {B1200, 1200},   {B1800, 1800},     {B2400, 2400},     {B4800, 4800},
                 {B9600, 9600},   {B19200, 19200},   {B38400, 38400},   {B57600, 57600},
                 {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600}};
    speed_t code = cfgetospeed(t);
    for (size_t i = 0; i < sizeof table / sizeof table[0]; ++i) {
        if (table[i].code == code) return table[i].baud;
    }
    return 0;
}

/* Everything below runs with g_lock held. */

static void EnsureShadow(int fd) {
    if (g_shadowValid) return;
    /* A UART the program has not touched yet: whatever the pty holds (the
     * kernel's standard cooked settings) at 9600 baud, DTR and RTS up as
     * the tty layer raises them on open. */
    if (g_real.tcgetattr(fd, &g_shadow) != 0) memset(&g_shadow, 0, sizeof g_shadow);
    cfsetspeed(&g_shadow, B9600);
    g_modemLines = TIOCM_DTR | TIOCM_RTS;
    g_shadowValid = 1;
    g_history[0].t = 0;
    g_history[0].s = g_shadow;
    g_historyCount = 1;
}

static int64_t FrameNs(void) {
    unsigned long baud = Baud(&g_shadow);
    if (baud == 0) return 0;
    unsigned long bits = 1 + DataBits(&g_shadow) + ((g_shadow.c_cflag & PARENB) != 0 ? 1 : 0) + StopBits(&g_shadow);
    return (int64_t)((bits * 1000000000UL + baud - 1) / baud);
}

/* ---- the wire ------------------------------------------------------------ */

static Frame* TxAt(int i) { return &g_tx[(g_txHead + i) % kTxRing]; }
static Frame* ForeignAt(int i) { return &g_foreign[(g_foreignHead + i) % kForeignRing]; }

/* Where bit i of a frame begins. */
static int64_t BitStart(const Frame* f, unsigned i) {
    return f->start + ((int64_t)i * kNsPerS + (int64_t)f->baud - 1) / (int64_t)f->baud;
}

static Frame MakeFrame(int64_t start, unsigned long baud, unsigned nbits, uint64_t levels) {
    Frame f = {start, start, baud, nbits, levels, 0};
    f.end = BitStart(&f, nbits);
    return f;
}

/* 1 while f holds the line high at t (or is not on it), 0 while low. */
static int LevelAt(const Frame* f, int64_t t) {
    if (t < f->start || t >= f->end) return 1;
    unsigned bit = (unsigned)((t - f->start) * (int64_t)f->baud / kNsPerS);
    return bit >= f->nbits ? 1 : (int)((f->levels >> bit) & 1u);
}

static int LineLowAt(int64_t t) {
    for (int i = 0; i < g_txCount && TxAt(i)->start <= t; ++i) {
        if (!LevelAt(TxAt(i), t)) return 1;
    }
    for (int i = 0; i < g_foreignCount && ForeignAt(i)->start <= t; ++i) {
        if (!LevelAt(ForeignAt(i), t)) return 1;
    }
    return 0;
}

/* The first moment from t on at which f pulls the line low; INT64_MAX
 * when it no longer does. */
static int64_t FrameLowFrom(const Frame* f, int64_t t) {
    if (f->end <= t) return INT64_MAX;
    for (unsigned bit = 0; bit < f->nbits; ++bit) {
        if ((f->levels >> bit) & 1u) continue;
        if (BitStart(f, bit + 1) <= t) continue;
        int64_t low = BitStart(f, bit);
        return t > low ? t : low;
    }
    return INT64_MAX;
}

static int64_t NextLowFrom(int64_t t) {
    int64_t next = INT64_MAX;
    for (int i = 0; i < g_txCount && TxAt(i)->start < next; ++i) {
        int64_t low = FrameLowFrom(TxAt(i), t);
        if (low < next) next = low;
    }
    for (int i = 0; i < g_foreignCount && ForeignAt(i)->start < next; ++i) {
        int64_t low = FrameLowFrom(ForeignAt(i), t);
        if (low < next) next = low;
    }
    return next;
}

/* The end of the low stretch that t falls in, or t when the line is high. */
static int64_t NextHighFrom(int64_t t) {
    for (int moved = 1; moved;) {
        moved = 0;
        for (int ring = 0; ring < 2; ++ring) {
            int count = ring == 0 ? g_txCount : g_foreignCount;
            for (int i = 0; i < count; ++i) {
                const Frame* f = ring == 0 ? TxAt(i) : ForeignAt(i);
                if (f->start > t) break; /* each ring is in the order of the frames' starts */
                if (LevelAt(f, t)) continue;
                t = BitStart(f, (unsigned)((t - f->start) * (int64_t)f->baud / kNsPerS) + 1);
                moved = 1;
            }
        }
    }
    return t;
}

/* Frames the receiver has heard past and the line has left. */
static void PruneLine(int64_t now) {
    int64_t done = now < g_rxScan ? now : g_rxScan;
    while (g_txCount > 0 && TxAt(0)->end <= done) {
        g_txHead = (g_txHead + 1) % kTxRing;
        --g_txCount;
    }
    while (g_foreignCount > 0 && ForeignAt(0)->end <= done) {
        g_foreignHead = (g_foreignHead + 1) % kForeignRing;
        --g_foreignCount;
    }
    /* The settings in force at the scan point, and every change since. */
    while (g_historyCount > 1 && g_history[(g_historyHead + 1) % kHistory].t <= g_rxScan) {
        g_historyHead = (g_historyHead + 1) % kHistory;
        --g_historyCount;
    }
}

/* Our bytes not yet fully on the wire. */
static int TxPending(int64_t now) {
    int n = 0;
    while (n < g_txCount && TxAt(g_txCount - 1 - n)->end > now) ++n;
    return n;
}

static void RememberSettings(int64_t t) {
    if (g_historyCount == kHistory) {
        g_historyHead = (g_historyHead + 1) % kHistory;
        --g_historyCount;
    }
    int slot = (g_historyHead + g_historyCount) % kHistory;
    g_history[slot].t = t;
    g_history[slot].s = g_shadow;
    ++g_historyCount;
}

static const struct termios* SettingsAt(int64_t t) {
    for (int i = g_historyCount - 1; i > 0; --i) {
        int slot = (g_historyHead + i) % kHistory;
        if (g_history[slot].t <= t) return &g_history[slot].s;
    }
    return &g_history[g_historyHead].s;
}

static int ParityBitFor(unsigned value, const struct termios* t) {
    if ((t->c_cflag & CMSPAR) != 0) return (t->c_cflag & PARODD) != 0;
    int ones = __builtin_popcount(value);
    /* Odd parity makes the count of ones odd, even parity even. */
    return (t->c_cflag & PARODD) != 0 ? ones % 2 == 0 : ones % 2 == 1;
}

/* The frame the UART sends for byte under the settings in force. */
static Frame OurFrame(unsigned char byte, int64_t start) {
    unsigned data = DataBits(&g_shadow);
    unsigned value = byte & ((1u << data) - 1u);
    uint64_t levels = (uint64_t)value << 1; /* the start bit is 0 */
    unsigned nbits = 1 + data;
    if ((g_shadow.c_cflag & PARENB) != 0) levels |= (uint64_t)ParityBitFor(value, &g_shadow) << nbits++;
    for (unsigned stop = 0; stop < StopBits(&g_shadow); ++stop) levels |= (uint64_t)1 << nbits++;
    return MakeFrame(start, Baud(&g_shadow), nbits, levels);
}

/* A foreign 9-bit character at 4800 baud. A stop bit of 0 makes it a
 * framing error; the talker then lets the line go high for a bit, or what
 * follows could not start. */
static Frame ForeignChar(int64_t start, unsigned value, int ninth, int stop) {
    uint64_t levels = (uint64_t)(value & 0xFFu) << 1 | (uint64_t)(ninth != 0) << 9 | (uint64_t)(stop != 0) << 10;
    return stop ? MakeFrame(start, kVbusForeignBaud, 11, levels)
                : MakeFrame(start, kVbusForeignBaud, 12, levels | (uint64_t)1 << 11);
}

/* The line low for lowBits, then high for a bit. */
static Frame ForeignBreak(int64_t start, uint32_t lowBits) {
    unsigned low = lowBits < 1 ? 1 : lowBits > 63 ? 63 : (unsigned)lowBits;
    return MakeFrame(start, kVbusForeignBaud, low + 1, (uint64_t)1 << low);
}

static void PutForeign(const Frame* f) {
    if (g_foreignCount == kForeignRing) return; /* TakeIn leaves records in the pipe before that */
    int i = g_foreignCount;
    for (; i > 0 && ForeignAt(i - 1)->start > f->start; --i) *ForeignAt(i) = *ForeignAt(i - 1);
    *ForeignAt(i) = *f;
    ++g_foreignCount;
    if (f->end > g_foreignFree) g_foreignFree = f->end;
}

static int64_t ForeignBitsNs(uint32_t bits) {
    return ((int64_t)bits * kNsPerS + kVbusForeignBaud - 1) / kVbusForeignBaud;
}

/* The adapter pulled out at now: what it had not begun to send dies with it. */
static void Unplug(int64_t now, int fd) {
    g_unplugAt = -1;
    if (g_gone) return;
    g_gone = 1;
    int lost = 0;
    while (g_txCount > 0 && TxAt(g_txCount - 1)->start > now) {
        --g_txCount;
        ++lost;
    }
    g_lineFree = g_txCount > 0 && TxAt(g_txCount - 1)->end > now ? TxAt(g_txCount - 1)->end : now;
    Log("unplug", fd, now, "lost=%d", lost);
}

/* An unplug comes after the foreign frames injected before it, so a test
 * can pull the adapter while a talker holds the line. */
static void CatchUpUnplug(int64_t now, int fd) {
    if (g_unplugAt >= 0 && now >= g_unplugAt) Unplug(g_unplugAt, fd);
}

/* The adapter put back: a UART nobody has touched, hearing a quiet line. */
static void Plug(int64_t now, int fd) {
    if (g_unplugAt >= 0) Unplug(g_unplugAt < now ? g_unplugAt : now, fd);
    if (!g_gone) return;
    g_gone = 0;
    g_failAfter = -1;
    ++g_plugs;
    g_shadowValid = 0;
    g_txHead = g_txCount = 0;
    g_foreignHead = g_foreignCount = 0;
    g_rxHead = g_rxCount = 0;
    g_fifoCount = 0;
    g_lineFree = g_foreignFree = g_rxScan = now;
    g_nextRxEnd = INT64_MAX;
    memset(&g_icount, 0, sizeof g_icount);
    /* A new tty: the exclusive claim the old one's holder could not clear
     * (its calls failed) is not on it. */
    (void)g_real.ioctl(fd, TIOCNXCL);
    Log("plug", fd, now, NULL);
}

/* One record from the test onto the wire, after everything before it. */
static void Place(const struct VbusRecord* record, int64_t now, int fd) {
    int64_t at = now;
    if (g_foreignFree > at) at = g_foreignFree;
    if (g_lineFree > at) at = g_lineFree;
    Frame f;
    const char* kind;
    switch (record->kind) {
        case kVbusChar:
            f = ForeignChar(at, record->value, record->ninth, 1);
            kind = "char";
            break;
        case kVbusFramingError:
            f = ForeignChar(at, record->value, record->ninth, 0);
            kind = "framing";
            break;
        case kVbusOverrun:
            f = ForeignChar(at, record->value, record->ninth, 1);
            f.lost = 1;
            kind = "overrun";
            break;
        case kVbusBreak:
            f = ForeignBreak(at, record->bits);
            kind = "break";
            break;
        case kVbusIdle:
            g_foreignFree = at + ForeignBitsNs(record->bits);
            return;
        case kVbusUnplug:
            if (g_foreignFree > now) {
                g_unplugAt = g_foreignFree;
            } else {
                Unplug(now, fd);
            }
            return;
        case kVbusPlug:
            Plug(now, fd);
            return;
        case kVbusAfterRead:
            g_heldForRead = 1;
            Log("hold", fd, now, "until=read");
            return;
        default:
            Log("fault", fd, now, "call=inject record=0x%02x", (unsigned)record->kind);
            return;
    }
    PutForeign(&f);
    Log("foreign", fd, now, "kind=%s value=0x%02x ninth=%u start=%lld end=%lld", kind, (unsigned)record->value,
        (unsigned)record->ninth, (long long)f.start, (long long)f.end);
}

static int RxPipe(void) {
    struct stat st;
    if (g_rxFd < 0 || g_rxEnded) return -1;
    if (fstat(g_rxFd, &st) != 0 || st.st_dev != g_rxDev || st.st_ino != g_rxIno) {
        g_rxFd = -1; /* the program closed or reused the descriptor */
        return -1;
    }
    return g_rxFd;
}

/* The test's records go on once the program has read all it heard: the
 * line has nothing foreign left on it, nothing arriving, nothing unread. */
static void ReleaseIfRead(int64_t now, int fd) {
    if (!g_heldForRead || g_rxCount > 0 || g_foreignCount > 0 || g_nextRxEnd != INT64_MAX) return;
    g_heldForRead = 0;
    Log("release", fd, now, NULL);
}

/* What the test has put on the pipe, onto the wire. */
static void TakeIn(int64_t now, int fd) {
    int pipeFd = RxPipe();
    while (pipeFd >= 0 && !g_heldForRead && g_foreignCount < kForeignRing) {
        ssize_t n = g_real.read(pipeFd, (char*)&g_partial + g_partialLen, sizeof g_partial - g_partialLen);
        if (n > 0) {
            g_partialLen += (size_t)n;
            if (g_partialLen == sizeof g_partial) {
                Place(&g_partial, now, fd);
                g_partialLen = 0;
            }
        } else if (n == 0) {
            g_rxEnded = 1;
            return;
        } else if (errno != EINTR) {
            return;
        }
    }
}

/* ---- the receiver --------------------------------------------------------- */

/* The middle of bit k of a frame that starts at start. */
static int64_t Middle(int64_t start, unsigned k, unsigned long baud) {
    return start + ((int64_t)(2 * k + 1) * kNsPerS) / (2 * (int64_t)baud);
}

/* The next character the receiver makes of the wire from scan on, whether
 * or not it has ended yet; 0 when nothing is on its way. */
static int HearFrom(int64_t scan, Heard* h) {
    for (;;) {
        int64_t start = NextLowFrom(scan);
        if (start == INT64_MAX) return 0;
        const struct termios* line = SettingsAt(start);
        unsigned long baud = Baud(line);
        if (baud == 0) return 0;
        /* A low shorter than half a bit is a glitch, not a start bit. */
        if (!LineLowAt(Middle(start, 0, baud))) {
            scan = start + kNsPerS / (2 * (int64_t)baud) + 1;
            continue;
        }
        unsigned data = DataBits(line);
        unsigned k = 1;
        h->value = 0;
        for (; k <= data; ++k) {
            if (!LineLowAt(Middle(start, k, baud))) h->value |= 1u << (k - 1);
        }
        h->parityBit = -1;
        if ((line->c_cflag & PARENB) != 0) h->parityBit = !LineLowAt(Middle(start, k++, baud));
        h->stopHigh = !LineLowAt(Middle(start, k, baud));
        h->start = start;
        h->end = start + ((int64_t)(k + 1) * kNsPerS + (int64_t)baud - 1) / (int64_t)baud;
        /* After a character, and all the more after a break, the receiver
         * waits for the line to go high before it looks for a start bit. */
        h->next = NextHighFrom(Middle(start, k, baud));
        return 1;
    }
}

static int HearNext(Heard* h) { return HearFrom(g_rxScan, h); }

static void RxPut(unsigned char byte) {
    if (g_rxCount == kRxCapacity) {
        ++g_icount.buf_overrun;
        return;
    }
    g_rxBuf[(g_rxHead + g_rxCount) % kRxCapacity] = byte;
    ++g_rxCount;
}

/* A heard character through the 8250 driver and the n_tty line discipline,
 * as the program's settings at its end have them. */
static void Deliver(const Heard* h, int64_t now, int fd) {
    const struct termios* t = SettingsAt(h->end);
    tcflag_t iflag = t->c_iflag;
    int isBreak = !h->stopHigh && h->value == 0 && h->parityBit <= 0;
    int framing = !h->stopHigh && !isBreak;
    int parity = !isBreak && h->parityBit >= 0 && (t->c_cflag & PARENB) != 0 &&
                 h->parityBit != ParityBitFor(h->value, t);
    ++g_icount.rx;
    if (isBreak) {
        ++g_icount.brk;
    } else if (parity) {
        ++g_icount.parity;
    } else if (framing) {
        ++g_icount.frame;
    }
    /* The driver flags only what it was asked to see, and drops what it
     * was asked to ignore. */
    int flagBreak = isBreak && (iflag & (IGNBRK | BRKINT | PARMRK)) != 0;
    int flagError = !isBreak && (parity || framing) && (iflag & INPCK) != 0;
    unsigned char c = isBreak ? 0 : (unsigned char)h->value;
    unsigned char out[3];
    int n = 0;
    const char* fate = "queued";
    if ((t->c_cflag & CREAD) == 0 || (flagBreak && (iflag & IGNBRK) != 0) || (flagError && (iflag & IGNPAR) != 0)) {
        fate = "ignored";
    } else if (flagBreak && (iflag & BRKINT) != 0) {
        fate = "brkint"; /* a signal and a flush, which a raw program never asks for */
    } else if (flagBreak || flagError) {
        if ((iflag & PARMRK) != 0) {
            out[n++] = 0xFF;
            out[n++] = 0x00;
            out[n++] = flagBreak ? 0 : c;
        } else {
            out[n++] = 0x00;
        }
    } else {
        if ((iflag & ISTRIP) != 0) c &= 0x7F;
        if (c == '\r' && (iflag & IGNCR) != 0) {
            fate = "ignored";
        } else {
            if (c == '\r' && (iflag & ICRNL) != 0) {
                c = '\n';
            } else if (c == '\n' && (iflag & INLCR) != 0) {
                c = '\r';
            }
            if (c == 0xFF && (iflag & PARMRK) != 0) out[n++] = 0xFF;
            out[n++] = c;
        }
    }
    int lost = 0;
    for (int i = 0; i < n; ++i) {
        if (g_rxCount == kRxCapacity) lost = 1;
        RxPut(out[i]);
    }
    char ninth[4] = "-";
    if (h->parityBit >= 0) snprintf(ninth, sizeof ninth, "%d", h->parityBit);
    Log("rx", fd, now, "byte=0x%02x ninth=%s kind=%s pe=%d parity=%s start=%lld end=%lld fate=%s queued=%d",
        h->value, ninth, isBreak ? "break" : framing ? "framing" : "char", parity, ParityName(t),
        (long long)h->start, (long long)h->end, lost ? "lost" : fate, g_rxCount);
}

/* Whether a foreign frame the receiver is to lose starts where h does. */
static int LostToOverrun(const Heard* h) {
    for (int i = 0; i < g_foreignCount && ForeignAt(i)->start <= h->start; ++i) {
        if (ForeignAt(i)->lost && ForeignAt(i)->start == h->start) return 1;
    }
    return 0;
}

/* When the program can have a character whose stop bit ends at end: at
 * once, or at the end of the batch it falls in (a USB adapter's packet). */
static int64_t DeliveryAt(int64_t end) {
    if (g_rxBatchNs <= 0) return end;
    return (end + g_rxBatchNs - 1) / g_rxBatchNs * g_rxBatchNs;
}

/* When the receive FIFO's character timeout hands over what it holds, if
 * nothing more comes. */
static int64_t FifoTimeoutAt(void) {
    const Heard* last = &g_fifo[g_fifoCount - 1];
    return last->end + kFifoTimeoutChars * (last->end - last->start);
}

/* The interrupt handler empties the FIFO into the driver. */
static void EmptyFifo(int64_t now, int fd) {
    for (int i = 0; i < g_fifoCount; ++i) Deliver(&g_fifo[i], now, fd);
    g_fifoCount = 0;
}

/* When the FIFO hands characters over next, as far as the wire now says:
 * at the end of the one that fills it to its trigger level, or at its
 * character timeout, whichever comes first; INT64_MAX when nothing is on
 * its way. A character the program's own writes add later can only make
 * it sooner, and every write is followed by a call that looks again. */
static int64_t NextFifoDelivery(void) {
    int count = g_fifoCount;
    int64_t timeoutAt = count > 0 ? FifoTimeoutAt() : INT64_MAX;
    Heard h;
    for (int64_t scan = g_rxScan; HearFrom(scan, &h); scan = h.next > scan ? h.next : scan + 1) {
        if (h.end > timeoutAt) return timeoutAt;
        if (LostToOverrun(&h)) continue;
        ++count;
        timeoutAt = h.end + kFifoTimeoutChars * (h.end - h.start);
        if (count >= g_rxFifoTrigger) return h.end;
    }
    return timeoutAt;
}

/* The character h, ended by now, through the receive FIFO if there is
 * one: at once without, with it once it is handed over. */
static void ReceiveChar(const Heard* h, int64_t now, int fd) {
    if (g_rxFifoTrigger == 0) {
        Deliver(h, now, fd);
        return;
    }
    /* Quiet for its character timeout before this one: handed over then. */
    if (g_fifoCount > 0 && h->end > FifoTimeoutAt()) EmptyFifo(now, fd);
    g_fifo[g_fifoCount++] = *h;
    if (g_fifoCount >= g_rxFifoTrigger) EmptyFifo(now, fd);
}

/* Brings the receiver up to now: every character whose stop bit has ended
 * (and whose batch has come, or whose FIFO has handed it over) goes to the
 * input. */
/* The number in attribute, if its file changed since seen; -1 otherwise. */
static long ChangedAttribute(const char* attribute, struct timespec* seen) {
    char path[sizeof g_ttySys + 32];
    snprintf(path, sizeof path, "%s/%s", g_ttySys, attribute);
    struct stat st;
    if (stat(path, &st) != 0) return -1;
    if (st.st_mtim.tv_sec == seen->tv_sec && st.st_mtim.tv_nsec == seen->tv_nsec) return -1;
    *seen = st.st_mtim;
    int file = g_real.open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0) return -1;
    char text[16] = {0};
    ssize_t n = g_real.read(file, text, sizeof text - 1);
    g_real.close(file);
    return n > 0 ? strtol(text, NULL, 10) : -1;
}

/* What the program wrote to the attributes of the device, taken up. */
static void FollowAttributes(int64_t now, int fd) {
    if (g_ttySys[0] == '\0') return;
    if (g_rxBatchNs > 0) {
        long ms = ChangedAttribute("device/latency_timer", &g_latencyTimerSeen);
        if (ms >= 0) {
            g_rxBatchNs = (ms < 1 ? 1 : ms) * (kNsPerS / 1000);
            Log("attribute", fd, now, "latency_timer=%ld", ms);
        }
    }
    if (g_rxFifoTrigger > 0) {
        long trigger = ChangedAttribute("rx_trig_bytes", &g_fifoTriggerSeen);
        if (trigger >= 1) {
            Log("attribute", fd, now, "rx_trig_bytes=%ld lost=%d", trigger, g_fifoCount);
            g_rxFifoTrigger = trigger > kFifoDepth ? kFifoDepth : (int)trigger;
            g_fifoCount = 0;
        }
    }
}

static void Advance(int64_t now, int fd) {
    FollowAttributes(now, fd);
    g_nextRxEnd = INT64_MAX;
    if (g_deaf) {
        if (g_rxScan < now) g_rxScan = now;
    } else {
        Heard h;
        int arriving = 0;
        while (HearNext(&h)) {
            if (DeliveryAt(h.end) > now) {
                g_nextRxEnd = DeliveryAt(h.end);
                arriving = 1;
                break;
            }
            if (LostToOverrun(&h)) {
                /* The FIFO was full: the character never reaches the
                 * driver's buffer, and the driver counts the overrun. */
                ++g_icount.overrun;
                Log("rx", fd, now, "byte=0x%02x ninth=- kind=char pe=0 parity=%s start=%lld end=%lld fate=overrun queued=%d",
                    h.value, ParityName(SettingsAt(h.end)), (long long)h.start, (long long)h.end, g_rxCount);
            } else {
                ReceiveChar(&h, now, fd);
            }
            g_rxScan = h.next > g_rxScan ? h.next : g_rxScan + 1;
        }
        if (g_fifoCount > 0 && now >= FifoTimeoutAt()) EmptyFifo(now, fd);
        /* Nothing is put on the wire before the moment it is put there. */
        if (!arriving && g_rxScan < now) g_rxScan = now;
    }
    PruneLine(now);
    ReleaseIfRead(now, fd);
}

static void FlushInput(int fd, int64_t now) {
    Advance(now, fd);
    Log("flush", fd, now, "in=%d", g_rxCount);
    g_rxCount = 0;
    g_rxHead = 0;
    ReleaseIfRead(now, fd);
}

static size_t RxTake(unsigned char* into, size_t count) {
    size_t n = 0;
    for (; n < count && g_rxCount > 0; ++n) {
        into[n] = g_rxBuf[g_rxHead];
        g_rxHead = (g_rxHead + 1) % kRxCapacity;
        --g_rxCount;
    }
    return n;
}

/* No device behind fd: the adapter is out, or fd was opened before it
 * was last pulled out. */
static int GoneFor(int fd) {
    CatchUpUnplug(Now(), fd);
    return g_gone || (fd >= 0 && fd < kMaxTrackedFd && g_openedUnder[fd] != g_plugs);
}

/* The adapter is pulled once k bytes are through and the program moves on
 * to the next one: the waits for byte k still succeed, and the first
 * settings call or write after them finds the device gone. */
static int VanishNow(int fd) {
    if (g_failAfter >= 0 && g_bytesAccepted >= g_failAfter) g_gone = 1;
    return GoneFor(fd);
}

static int FailGone(int fd, const char* call) {
    Log("fault", fd, Now(), "call=%s errno=EIO", call);
    errno = EIO;
    return -1;
}

/* Waits, without the lock, until the modelled line is idle. */
static void WaitLineIdle(int fd, const char* why) {
    int64_t t = Now();
    pthread_mutex_lock(&g_lock);
    int64_t until = g_lineFree;
    pthread_mutex_unlock(&g_lock);
    if (until > t) SleepUntil(until);
    Log("drain", fd, t, "why=%s until=%lld done=%lld", why, (long long)until, (long long)Now());
}

static void LogSettings(int fd, int64_t t, const char* action) {
    Log("set", fd, t,
        "act=%s baud=%lu bits=%u parity=%s stop=%u iflag=0x%x oflag=0x%x cflag=0x%x lflag=0x%x", action,
        Baud(&g_shadow), DataBits(&g_shadow), ParityName(&g_shadow), StopBits(&g_shadow),
        (unsigned)g_shadow.c_iflag, (unsigned)g_shadow.c_oflag, (unsigned)g_shadow.c_cflag,
        (unsigned)g_shadow.c_lflag);
}

/* Hands bytes to the pty so the fixture sees what the line discipline made
 * of them. The fixture drains the master, so a full pty is only a pause. */
static void FeedPty(int fd, const unsigned char* bytes, size_t n) {
    while (n > 0) {
        ssize_t done = g_real.write(fd, bytes, n);
        if (done > 0) {
            bytes += done;
            n -= (size_t)done;
        } else if (done < 0 && (errno == EAGAIN || errno == EINTR)) {
            struct pollfd p = {fd, POLLOUT, 0};
            (void)g_real.poll(&p, 1, 100);
        } else {
            return;
        }
    }
}

/* ---- the interposed functions ------------------------------------------ */

static int AfterOpen(int fd, const char* path, int flags) {
    if (fd < 0 || !IsDevice(fd)) return fd;
    pthread_mutex_lock(&g_lock);
    /* A program waiting for the adapter to come back learns it here. */
    if (g_gone) TakeIn(Now(), fd);
    int gone = g_gone;
    if (!gone) {
        if (fd < kMaxTrackedFd) g_openedUnder[fd] = g_plugs;
        EnsureShadow(fd);
    }
    pthread_mutex_unlock(&g_lock);
    if (gone) {
        g_real.close(fd);
        Log("fault", fd, Now(), "call=open errno=ENOENT");
        errno = ENOENT;
        return -1;
    }
    Log("open", fd, Now(), "flags=0x%x path=%s", (unsigned)flags, path != NULL ? path : "?");
    return fd;
}

static mode_t ModeArg(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(args, unsigned int) : 0;
}

VU_EXPORT int open(const char* path, int flags, ...) {
    EnsureInit();
    va_list args;
    va_start(args, flags);
    mode_t mode = ModeArg(flags, args);
    va_end(args);
    return AfterOpen(g_real.open(path, flags, mode), path, flags);
}

VU_EXPORT int open64(const char* path, int flags, ...) {
    EnsureInit();
    va_list args;
    va_start(args, flags);
    mode_t mode = ModeArg(flags, args);
    va_end(args);
    return AfterOpen(g_real.open64(path, flags, mode), path, flags);
}

VU_EXPORT int openat(int dirfd, const char* path, int flags, ...) {
    EnsureInit();
    va_list args;
    va_start(args, flags);
    mode_t mode = ModeArg(flags, args);
    va_end(args);
    return AfterOpen(g_real.openat(dirfd, path, flags, mode), path, flags);
}

VU_EXPORT int openat64(int dirfd, const char* path, int flags, ...) {
    EnsureInit();
    va_list args;
    va_start(args, flags);
    mode_t mode = ModeArg(flags, args);
    va_end(args);
    return AfterOpen(g_real.openat64(dirfd, path, flags, mode), path, flags);
}

/* The _FORTIFY_SOURCE entry points. */
VU_EXPORT int __open_2(const char* path, int flags) {
    EnsureInit();
    return AfterOpen(g_real.open(path, flags, 0), path, flags);
}

VU_EXPORT int __open64_2(const char* path, int flags) {
    EnsureInit();
    return AfterOpen(g_real.open64(path, flags, 0), path, flags);
}

VU_EXPORT int __openat_2(int dirfd, const char* path, int flags) {
    EnsureInit();
    return AfterOpen(g_real.openat(dirfd, path, flags, 0), path, flags);
}

VU_EXPORT int __openat64_2(int dirfd, const char* path, int flags) {
    EnsureInit();
    return AfterOpen(g_real.openat64(dirfd, path, flags, 0), path, flags);
}

VU_EXPORT int close(int fd) {
    EnsureInit();
    if (IsDevice(fd)) {
        pthread_mutex_lock(&g_lock);
        int gone = GoneFor(fd);
        pthread_mutex_unlock(&g_lock);
        /* The tty layer lets queued output finish before the port closes,
         * and drops the input the program left unread. */
        if (!gone) {
            WaitLineIdle(fd, "close");
            pthread_mutex_lock(&g_lock);
            FlushInput(fd, Now());
            pthread_mutex_unlock(&g_lock);
        }
        Log("close", fd, Now(), NULL);
    }
    return g_real.close(fd);
}

static ssize_t DeviceWrite(int fd, const void* buf, size_t count) {
    const unsigned char* bytes = buf;
    int nonBlocking = (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
    size_t accepted = 0;
    while (accepted < count) {
        int64_t now = Now();
        pthread_mutex_lock(&g_lock);
        EnsureShadow(fd);
        if (VanishNow(fd)) {
            pthread_mutex_unlock(&g_lock);
            if (accepted > 0) break;
            return FailGone(fd, "write");
        }
        Advance(now, fd);
        /* The driver takes in all that fits in one go, and the UART sends
         * it back to back, however the writer is scheduled meanwhile. */
        size_t from = accepted;
        while (accepted < count && !VanishNow(fd)) {
            int pending = TxPending(now);
            if (pending == kQueueCapacity || g_txCount == kTxRing) break;
            int64_t start = g_lineFree > now ? g_lineFree : now;
            Frame frame = OurFrame(bytes[accepted], start);
            *TxAt(g_txCount++) = frame;
            g_lineFree = frame.end;
            ++g_bytesAccepted;
            Log("write", fd, now, "byte=0x%02x baud=%lu bits=%u parity=%s stop=%u start=%lld end=%lld",
                bytes[accepted], Baud(&g_shadow), DataBits(&g_shadow), ParityName(&g_shadow),
                StopBits(&g_shadow), (long long)start, (long long)frame.end);
            for (int i = 0; i < g_collisions; ++i) {
                if (g_collideAt[i] != g_bytesAccepted) continue;
                /* A talker that missed our start bit. */
                Frame other = ForeignChar(start + ForeignBitsNs(kCollideOffsetBits), 0x00, 0, 1);
                PutForeign(&other);
                Log("collide", fd, now, "n=%lld start=%lld end=%lld", g_bytesAccepted, (long long)other.start,
                    (long long)other.end);
            }
            ++accepted;
        }
        if (accepted > from) {
            pthread_mutex_unlock(&g_lock);
            FeedPty(fd, bytes + from, accepted - from);
            continue;
        }
        int pending = TxPending(now);
        int64_t oldestEnd = pending > 0 ? TxAt(g_txCount - pending)->end : now + FrameNs();
        pthread_mutex_unlock(&g_lock);
        if (accepted > 0) break;
        if (nonBlocking) {
            errno = EAGAIN;
            return -1;
        }
        SelfPause();
        SleepUntil(oldestEnd);
        SelfResume();
    }
    return (ssize_t)accepted;
}

VU_EXPORT ssize_t write(int fd, const void* buf, size_t count) {
    EnsureInit();
    if (count == 0 || !CountedIsDevice(fd)) return g_real.write(fd, buf, count);
    SelfEnter();
    ssize_t rc = DeviceWrite(fd, buf, count);
    SelfLeave();
    return rc;
}

VU_EXPORT int tcgetattr(int fd, struct termios* t) {
    EnsureInit();
    if (!IsDevice(fd)) return g_real.tcgetattr(fd, t);
    int64_t now = Now();
    pthread_mutex_lock(&g_lock);
    if (VanishNow(fd)) {
        pthread_mutex_unlock(&g_lock);
        return FailGone(fd, "tcgetattr");
    }
    EnsureShadow(fd);
    *t = g_shadow;
    pthread_mutex_unlock(&g_lock);
    Log("get", fd, now, NULL);
    return 0;
}

VU_EXPORT int tcsetattr(int fd, int action, const struct termios* t) {
    EnsureInit();
    if (!IsDevice(fd)) return g_real.tcsetattr(fd, action, t);
    if (action != TCSANOW && action != TCSADRAIN && action != TCSAFLUSH) {
        errno = EINVAL;
        return -1;
    }
    pthread_mutex_lock(&g_lock);
    int gone = VanishNow(fd);
    if (!gone) EnsureShadow(fd);
    pthread_mutex_unlock(&g_lock);
    if (gone) return FailGone(fd, "tcsetattr");
    if (action != TCSANOW) WaitLineIdle(fd, action == TCSADRAIN ? "tcsadrain" : "tcsaflush");

    int64_t now = Now();
    /* The pty keeps what it can (output processing above all); the rest
     * lives in the shadow. It is handed the frame a pty forces anyway (8
     * data bits, no parity, receiver on), or glibc, seeing the pty drop
     * them, reports EINVAL. */
    struct termios forPty = *t;
    forPty.c_cflag &= ~(tcflag_t)(CSIZE | PARENB | PARODD | CMSPAR);
    forPty.c_cflag |= CS8 | CREAD;
    if (g_real.tcsetattr(fd, TCSANOW, &forPty) != 0) return -1;
    pthread_mutex_lock(&g_lock);
    /* What has been heard so far was checked under the old settings. */
    Advance(now, fd);
    g_shadow = *t;
    if (g_noMarkSpace) g_shadow.c_cflag &= ~(tcflag_t)CMSPAR;
    RememberSettings(now);
    LogSettings(fd, now, action == TCSANOW ? "now" : action == TCSADRAIN ? "drain" : "flush");
    if (action == TCSAFLUSH) FlushInput(fd, now);
    pthread_mutex_unlock(&g_lock);
    return 0;
}

VU_EXPORT int tcdrain(int fd) {
    EnsureInit();
    if (!IsDevice(fd)) return g_real.tcdrain(fd);
    pthread_mutex_lock(&g_lock);
    int gone = GoneFor(fd);
    pthread_mutex_unlock(&g_lock);
    if (gone) return FailGone(fd, "tcdrain");
    WaitLineIdle(fd, "tcdrain");
    return 0;
}

static void FlushOutput(int fd, int64_t now) {
    /* Bytes already on their way finish; the ones still waiting go. */
    Advance(now, fd);
    while (g_txCount > 0 && TxAt(g_txCount - 1)->start > now) --g_txCount;
    g_lineFree = g_txCount > 0 && TxAt(g_txCount - 1)->end > now ? TxAt(g_txCount - 1)->end : now;
    Log("flush", fd, now, "left=%d", TxPending(now));
}

/* Both queues are the model's. The pty keeps carrying every byte written,
 * flushed ones included, so that the fixture sees all the program wrote. */
static int Flush(int fd, int queue, int64_t now) {
    if (queue != TCIFLUSH && queue != TCOFLUSH && queue != TCIOFLUSH) {
        errno = EINVAL;
        return -1;
    }
    pthread_mutex_lock(&g_lock);
    int gone = GoneFor(fd);
    if (!gone && queue != TCIFLUSH) FlushOutput(fd, now);
    if (!gone && queue != TCOFLUSH) FlushInput(fd, now);
    pthread_mutex_unlock(&g_lock);
    return gone ? FailGone(fd, "tcflush") : 0;
}

VU_EXPORT int tcflush(int fd, int queue) {
    EnsureInit();
    if (!IsDevice(fd)) return g_real.tcflush(fd, queue);
    return Flush(fd, queue, Now());
}

static void FromKernel(struct termios* t, const struct KernelTermios* k) {
    *t = g_shadow;
    t->c_iflag = k->c_iflag;
    t->c_oflag = k->c_oflag;
    t->c_cflag = k->c_cflag;
    t->c_lflag = k->c_lflag;
    t->c_line = k->c_line;
    memcpy(t->c_cc, k->c_cc, sizeof k->c_cc);
}

static void ToKernel(struct KernelTermios* k, const struct termios* t) {
    k->c_iflag = t->c_iflag;
    k->c_oflag = t->c_oflag;
    k->c_cflag = t->c_cflag;
    k->c_lflag = t->c_lflag;
    k->c_line = t->c_line;
    memcpy(k->c_cc, t->c_cc, sizeof k->c_cc);
}

/* TCSBRK and TCFLSH take an int, read here as the pointer-sized variadic
 * argument: only its low half was passed. */
static int IntArg(void* arg) { return (int)(intptr_t)arg; }

static int DeviceIoctl(int fd, unsigned long request, void* arg) {
    int64_t now = Now();
    pthread_mutex_lock(&g_lock);
    if (GoneFor(fd)) {
        pthread_mutex_unlock(&g_lock);
        return FailGone(fd, "ioctl");
    }
    EnsureShadow(fd);
    int* lines = arg;
    switch (request) {
        case TIOCMGET:
            *lines = g_modemLines;
            Log("modem", fd, now, "op=get lines=0x%x", (unsigned)g_modemLines);
            break;
        case TIOCMBIS:
            g_modemLines |= *lines & (TIOCM_DTR | TIOCM_RTS);
            Log("modem", fd, now, "op=bis arg=0x%x lines=0x%x", (unsigned)*lines, (unsigned)g_modemLines);
            break;
        case TIOCMBIC:
            g_modemLines &= ~(*lines & (TIOCM_DTR | TIOCM_RTS));
            Log("modem", fd, now, "op=bic arg=0x%x lines=0x%x", (unsigned)*lines, (unsigned)g_modemLines);
            break;
        case TIOCMSET:
            g_modemLines = *lines & (TIOCM_DTR | TIOCM_RTS);
            Log("modem", fd, now, "op=set arg=0x%x lines=0x%x", (unsigned)*lines, (unsigned)g_modemLines);
            break;
        case TIOCOUTQ:
            Advance(now, fd);
            *lines = TxPending(now);
            Log("outq", fd, now, "n=%d", *lines);
            break;
        case FIONREAD:
            TakeIn(now, fd);
            Advance(now, fd);
            *lines = g_rxCount;
            Log("inq", fd, now, "n=%d", g_rxCount);
            break;
        case TIOCGICOUNT:
            Advance(now, fd);
            memcpy(arg, &g_icount, sizeof g_icount);
            Log("icount", fd, now, "rx=%d frame=%d parity=%d brk=%d", g_icount.rx, g_icount.frame, g_icount.parity,
                g_icount.brk);
            break;
        case TIOCSERGETLSR:
            *(unsigned int*)arg = now >= g_lineFree ? TIOCSER_TEMT : 0;
            Log("lsr", fd, now, "temt=%d", now >= g_lineFree ? 1 : 0);
            break;
        case TIOCGSERIAL: {
            struct serial_struct* ss = arg;
            memset(ss, 0, sizeof *ss);
            ss->type = PORT_16550A;
            ss->line = 0;
            ss->port = 0x3f8;
            ss->irq = 4;
            ss->xmit_fifo_size = 16;
            ss->baud_base = 115200;
            ss->close_delay = 50;
            ss->closing_wait = 3000;
            break;
        }
        case TCGETS:
            ToKernel(arg, &g_shadow);
            Log("get", fd, now, "via=ioctl");
            break;
        case TCFLSH:
            pthread_mutex_unlock(&g_lock);
            return Flush(fd, IntArg(arg), now);
        default:
            pthread_mutex_unlock(&g_lock);
            return -2; /* not ours: the caller passes it to the pty */
    }
    pthread_mutex_unlock(&g_lock);
    return 0;
}

static int ModelIoctl(int fd, unsigned long request, void* arg) {
    switch (request) {
        case TCSETS:
        case TCSETSW:
        case TCSETSF: {
            struct termios t;
            pthread_mutex_lock(&g_lock);
            EnsureShadow(fd);
            FromKernel(&t, arg);
            pthread_mutex_unlock(&g_lock);
            return tcsetattr(fd, request == TCSETS ? TCSANOW : request == TCSETSW ? TCSADRAIN : TCSAFLUSH, &t);
        }
        case TCSBRK:
            if (IntArg(arg) != 0) return tcdrain(fd);
            break;
        default:
            break;
    }
    int rc = DeviceIoctl(fd, request, arg);
    if (rc != -2) return rc;
    rc = g_real.ioctl(fd, request, arg);
    if (request == TIOCEXCL || request == TIOCNXCL) {
        Log(request == TIOCEXCL ? "excl" : "nxcl", fd, Now(), "rc=%d", rc);
    }
    return rc;
}

VU_EXPORT int ioctl(int fd, unsigned long request, ...) {
    EnsureInit();
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    if (!CountedIsDevice(fd)) return g_real.ioctl(fd, request, arg);
    SelfEnter();
    int rc = ModelIoctl(fd, request, arg);
    SelfLeave();
    return rc;
}

VU_EXPORT int flock(int fd, int operation) {
    EnsureInit();
    if (!IsDevice(fd)) return g_real.flock(fd, operation);
    int64_t now = Now();
    int rc = g_real.flock(fd, operation);
    int saved = errno;
    Log("flock", fd, now, "op=0x%x rc=%d errno=%d", (unsigned)operation, rc, rc == 0 ? 0 : saved);
    errno = saved;
    return rc;
}

/* The device among fds, or -1. */
static int DeviceIn(const struct pollfd* fds, nfds_t n) {
    for (nfds_t i = 0; i < n; ++i) {
        if (IsDevice(fds[i].fd)) return fds[i].fd;
    }
    return -1;
}

/* The same, the looking counted as the model's work. */
static int CountedDeviceIn(const struct pollfd* fds, nfds_t n) {
    SelfEnter();
    int device = DeviceIn(fds, n);
    SelfLeave();
    return device;
}

/* A hung-up tty is always ready, with POLLHUP and POLLERR. */
static int PollGone(struct pollfd* fds, nfds_t n) {
    int saved[64];
    nfds_t hidden = n < 64 ? n : 64;
    int ready = 0;
    for (nfds_t i = 0; i < hidden; ++i) {
        saved[i] = fds[i].fd;
        if (IsDevice(fds[i].fd)) fds[i].fd = -1;
    }
    int rc = g_real.poll(fds, n, 0);
    for (nfds_t i = 0; i < hidden; ++i) {
        if (fds[i].fd == -1 && saved[i] != -1) {
            fds[i].fd = saved[i];
            fds[i].revents =
                (short)((fds[i].events & (POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM)) | POLLERR | POLLHUP);
            ++ready;
        }
    }
    return rc < 0 ? ready : rc + ready;
}

/* A ppoll timeout from now until deadline (-1: none, so NULL). */
static struct timespec* Timeout(int64_t now, int64_t deadline, struct timespec* into) {
    if (deadline < 0) return NULL;
    int64_t ns = deadline > now ? deadline - now : 0;
    into->tv_sec = (time_t)(ns / kNsPerS);
    into->tv_nsec = (long)(ns % kNsPerS);
    return into;
}

/* poll and ppoll, with the device's input the modelled one: waits until a
 * descriptor is ready, the deadline (-1: none) passes, or a signal comes,
 * waking on the way whenever the test sends records or a character ends,
 * to see whether the device has input now. */
static int WaitReady(struct pollfd* fds, nfds_t n, int64_t deadline, const sigset_t* mask, int device) {
    struct pollfd local[kMaxPollFds + 1];
    short input[kMaxPollFds]; /* what each entry asks of the device's input */
    int wantsInput = 0;
    for (nfds_t i = 0; i < n; ++i) {
        input[i] = IsDevice(fds[i].fd) ? (short)(fds[i].events & (POLLIN | POLLRDNORM)) : 0;
        wantsInput |= input[i] != 0;
    }
    for (int first = 1;;) {
        int64_t now = Now();
        pthread_mutex_lock(&g_lock);
        TakeIn(now, device);
        Advance(now, device);
        int have = wantsInput && g_rxCount > 0;
        int64_t next = !wantsInput ? INT64_MAX : g_rxFifoTrigger > 0 ? NextFifoDelivery() : g_nextRxEnd;
        if (g_unplugAt >= 0 && g_unplugAt < next) next = g_unplugAt;
        /* A hold ends once the line is clear: the last foreign frame may
         * still be on it after its character was read (a framing error's
         * bit of 1, a break's). */
        if (g_heldForRead && g_foreignCount > 0 && ForeignAt(g_foreignCount - 1)->end < next) {
            next = ForeignAt(g_foreignCount - 1)->end;
        }
        /* A full line takes no more records until some have gone by, and
         * a held one none until the program has read. */
        int pipeFd = g_foreignCount < kForeignRing && !g_heldForRead ? RxPipe() : -1;
        pthread_mutex_unlock(&g_lock);

        memcpy(local, fds, n * sizeof *fds);
        nfds_t m = n;
        for (nfds_t i = 0; i < n; ++i) local[i].events &= (short)~input[i];
        if (pipeFd >= 0) local[m++] = (struct pollfd){pipeFd, POLLIN, 0};
        int64_t wake = have ? now : deadline;
        if (next != INT64_MAX && (wake < 0 || next < wake)) wake = next;
        struct timespec left;
        /* The first wait is the one the program asked for; any after it
         * are the model's, woken for its own reasons. */
        if (first) SelfPause();
        int waited = g_real.ppoll(local, m, Timeout(now, wake, &left), mask);
        if (first) SelfResume();
        first = 0;
        if (waited < 0) return -1;

        pthread_mutex_lock(&g_lock);
        now = Now();
        TakeIn(now, device);
        Advance(now, device);
        have = g_rxCount > 0;
        int gone = GoneFor(device);
        pthread_mutex_unlock(&g_lock);
        /* Pulled out while it waited: a hung-up tty polls ready. */
        if (gone) return PollGone(fds, n);
        int ready = 0;
        for (nfds_t i = 0; i < n; ++i) {
            fds[i].revents = local[i].revents;
            if (have) fds[i].revents |= input[i];
            if (fds[i].revents != 0) ++ready;
        }
        if (ready > 0) return ready;
        if (deadline >= 0 && Now() >= deadline) return 0;
    }
}

static void LogPoll(struct pollfd* fds, nfds_t n, int device, int64_t start, int timeout, int rc) {
    for (nfds_t i = 0; i < n; ++i) {
        if (fds[i].fd == device) {
            Log("poll", device, start, "events=0x%x timeout=%d rc=%d revents=0x%x done=%lld", (unsigned)fds[i].events,
                timeout, rc, (unsigned)fds[i].revents, (long long)Now());
            break;
        }
    }
}

static int DevicePoll(struct pollfd* fds, nfds_t n, int64_t start, int64_t deadline, const sigset_t* mask,
                      int device) {
    pthread_mutex_lock(&g_lock);
    int gone = GoneFor(device);
    pthread_mutex_unlock(&g_lock);
    if (gone) return PollGone(fds, n);
    if (n > kMaxPollFds) {
        /* Beyond the model: the device never has input. */
        struct timespec left;
        SelfPause();
        int rc = g_real.ppoll(fds, n, Timeout(start, deadline, &left), mask);
        SelfResume();
        return rc;
    }
    return WaitReady(fds, n, deadline, mask, device);
}

VU_EXPORT int poll(struct pollfd* fds, nfds_t n, int timeout) {
    EnsureInit();
    int device = CountedDeviceIn(fds, n);
    if (device < 0) return g_real.poll(fds, n, timeout);
    SelfEnter();
    int64_t start = Now();
    int rc = DevicePoll(fds, n, start, timeout < 0 ? -1 : start + (int64_t)timeout * 1000000, NULL, device);
    int saved = errno;
    LogPoll(fds, n, device, start, timeout, rc);
    SelfLeave();
    errno = saved;
    return rc;
}

VU_EXPORT int ppoll(struct pollfd* fds, nfds_t n, const struct timespec* timeout, const sigset_t* mask) {
    EnsureInit();
    int device = CountedDeviceIn(fds, n);
    if (device < 0) return g_real.ppoll(fds, n, timeout, mask);
    SelfEnter();
    int64_t start = Now();
    int64_t deadline = timeout == NULL ? -1 : start + (int64_t)timeout->tv_sec * kNsPerS + timeout->tv_nsec;
    int rc = DevicePoll(fds, n, start, deadline, mask, device);
    int saved = errno;
    LogPoll(fds, n, device, start, timeout == NULL ? -1 : (int)((deadline - start) / 1000000), rc);
    SelfLeave();
    errno = saved;
    return rc;
}

/* The _FORTIFY_SOURCE entry points; the bounds are the caller's own. */
VU_EXPORT int __poll_chk(struct pollfd* fds, nfds_t n, int timeout, size_t fdslen) {
    if (fdslen / sizeof *fds < n) abort();
    return poll(fds, n, timeout);
}

VU_EXPORT int __ppoll_chk(struct pollfd* fds, nfds_t n, const struct timespec* timeout, const sigset_t* mask,
                          size_t fdslen) {
    if (fdslen / sizeof *fds < n) abort();
    return ppoll(fds, n, timeout, mask);
}

/* What the receiver heard, as read() on a tty hands it over. */
static ssize_t DeviceRead(int fd, void* buf, size_t count) {
    int nonBlocking = (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
    for (;;) {
        int64_t now = Now();
        pthread_mutex_lock(&g_lock);
        if (GoneFor(fd)) {
            pthread_mutex_unlock(&g_lock);
            return FailGone(fd, "read");
        }
        EnsureShadow(fd);
        TakeIn(now, fd);
        Advance(now, fd);
        size_t n = RxTake(buf, count);
        ReleaseIfRead(now, fd);
        int vmin = g_shadow.c_cc[VMIN];
        int left = g_rxCount;
        pthread_mutex_unlock(&g_lock);
        if (n > 0) {
            Log("read", fd, now, "n=%zu left=%d", n, left);
            return (ssize_t)n;
        }
        if (count == 0) return 0;
        if (nonBlocking) {
            errno = EAGAIN;
            return -1;
        }
        if (vmin == 0) return 0;
        struct pollfd wanted = {fd, POLLIN, 0};
        if (WaitReady(&wanted, 1, -1, NULL, fd) < 0) return -1;
    }
}

VU_EXPORT ssize_t read(int fd, void* buf, size_t count) {
    EnsureInit();
    if (!CountedIsDevice(fd)) return g_real.read(fd, buf, count);
    SelfEnter();
    ssize_t rc = DeviceRead(fd, buf, count);
    SelfLeave();
    return rc;
}

VU_EXPORT ssize_t __read_chk(int fd, void* buf, size_t count, size_t buflen) {
    if (count > buflen) abort();
    return read(fd, buf, count);
}
