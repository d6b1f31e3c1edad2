/*
 * Keeps the machine's three COM and three LPT ports. ports_option stores a device name for a port;
 * ports_start opens each name as a line, puts a UART or parallel port model over it on the I/O bus
 * and lists its base address in the BIOS words; ports_stop undoes that. Slots, models and words
 * are shared by the whole process. Options have to come before ports_start, since a slot that is
 * already open is not opened again under a new name.
 */
#include "pc/bios_ports.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc/cable.h"
#include "pc/io_bus.h"
#include "pc/parallel_port.h"
#include "pc/ppdev_line.h"
#include "pc/tcp_nullmodem.h"
#include "pc/tty_line.h"
#include "pc/uart.h"

namespace td {

namespace {

constexpr int kDefaultStallMs = 30000;

// The device name outlives ports_stop, so a later ports_start opens the same devices. The line
// counts only while open is set, and the slot is then responsible for closing it.
struct PortSlot {
    char device[256];
    bool open;
    Line line;
};

PortSlot com_slots[3];
PortSlot lpt_slots[3];
Uart uarts[3];
ParallelPort parallel_ports[3];
// Words 0-2 are COM1-COM3 and words 4-6 are LPT1-LPT3. Words 3 and 7 have no slot and change only
// through bios_set_data_word and the clearing in ports_stop.
uint16_t bios_words[8];  // 0040:0000 - 0040:000F
int stall_ms = kDefaultStallMs;

void set_default_devices() {
    for (auto& s : com_slots)
        std::strcpy(s.device, "none");
    for (auto& s : lpt_slots)
        std::strcpy(s.device, "none");
    std::strcpy(com_slots[0].device, "cable:com1");
    std::strcpy(lpt_slots[0].device, "cable:lpt1");
}

// The constructor runs during static initialisation, so the default names are in place before main
// handles options.
struct Defaults {
    Defaults() { set_default_devices(); }
} defaults;

bool starts_with(const char* s, const char* prefix) {
    return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// Overwrites the slot's line without closing it, so callers pass a slot that is closed or whose
// line they have just closed. LPT2 (n = 1) is listed in word 5, which is offset 10.
void install(bool serial, int n, Line line) {
    PortSlot& slot = serial ? com_slots[n] : lpt_slots[n];
    slot.open = true;
    slot.line = line;
    if (serial) {
        uart_init(uarts[n], line);
        io_install(kComBase[n], 8, uart_device(uarts[n]));
        bios_words[n] = kComBase[n];
    } else {
        parallel_port_init(parallel_ports[n], line);
        io_install(kLptBase[n], 3, parallel_port_device(parallel_ports[n]));
        bios_words[4 + n] = kLptBase[n];
    }
}

// Opens one configured device: 1 with the line, 0 absent (a reason in *reason, or "" for none).
int open_device(bool serial, const char* dev, Line* line, const char** reason) {
    *reason = "";
    if (std::strcmp(dev, "none") == 0) return 0;
    if (starts_with(dev, "cable:")) return cable_open(dev + 6, line, reason);
    if (serial) {
        // The prefix is passed on with the rest, as one function opens both the connecting and the
        // waiting kind.
        if (starts_with(dev, "tcp:") || starts_with(dev, "listen:")) {
            return tcp_nullmodem_open(dev, line, reason);
        }
        if (starts_with(dev, "/dev/")) return tty_line_open(dev, line, reason);
    } else if (dev[0] == '/') {
        // Any path: a link to the port's node, or a stand-in for one.
        return ppdev_line_open(dev, line, reason);
    }
    *reason = serial ? "not a serial device (cable:NAME, /dev/tty..., tcp:HOST:PORT, listen:PORT)"
                     : "not a parallel device (cable:NAME, /dev/parport...)";
    return 0;
}

}  // namespace

// False has two meanings, told apart by *refused: not a port option at all, or one with a bad
// value. The caller may pass null when it does not care.
bool ports_option(const char* arg, bool* refused) {
    if (refused != nullptr) *refused = false;
    const auto refuse = [refused] {
        if (refused != nullptr) *refused = true;
        return false;
    };
    if (!starts_with(arg, "--")) return false;
    const char* a = arg + 2;
    for (int n = 0; n < 3; ++n) {
        char name[8];
        for (int serial = 0; serial < 2; ++serial) {
            std::snprintf(name, sizeof name, "%s%d=", serial ? "com" : "lpt", n + 1);
            if (!starts_with(a, name)) continue;
            // The matched prefix, such as "com1=", is always five characters long.
            const char* dev = a + 5;
            PortSlot& slot = serial ? com_slots[n] : lpt_slots[n];
            // A name of 255 characters is the longest that fits with its terminator; a longer one
            // is refused, not cut.
            if (dev[0] == '\0' || std::strlen(dev) >= sizeof slot.device) {
                std::fprintf(stderr, "td: --%.4s needs a device\n", a);
                return refuse();
            }
            std::strcpy(slot.device, dev);
            return true;
        }
    }
    if (starts_with(a, "link-timeout=")) {
        char* end = nullptr;
        const double seconds = std::strtod(a + 13, &end);
        // Written as !(seconds > 0) so that NaN is refused too. The limit of one day is 86,400,000
        // ms, which fits an int.
        if (end == a + 13 || *end != '\0' || !(seconds > 0) || seconds > 86400) {
            std::fprintf(stderr, "td: --link-timeout wants seconds (more than 0)\n");
            return refuse();
        }
        stall_ms = static_cast<int>(seconds * 1000);
        // A tiny value such as 0.0004 would be cut to 0 ms, so it becomes 1.
        if (stall_ms < 1) stall_ms = 1;
        return true;
    }
    if (starts_with(a, "lock-dir=") || starts_with(a, "sys-dir=")) {
        const bool lock = a[0] == 'l';
        const char* dir = std::strchr(a, '=') + 1;
        if (dir[0] == '\0') {
            std::fprintf(stderr, "td: --%s needs a directory\n", lock ? "lock-dir" : "sys-dir");
            return refuse();
        }
        (lock ? set_tty_lock_directory : set_tty_system_directory)(dir);
        return true;
    }
    if (std::strcmp(a, "cable-unthrottled") == 0) {
        cable_options.unthrottled = true;
        return true;
    }
    if (starts_with(a, "cable-errors=")) {
        char* end = nullptr;
        const double rate = std::strtod(a + 13, &end);
        unsigned long seed = 0;
        bool seed_ok = true;
        // For "0.01:7" the first parse stops at the colon and the second moves end past the 7, so
        // the one check of *end below covers both forms. Without a seed, 0 is used.
        if (end != a + 13 && *end == ':') {
            const char* digits = end + 1;
            seed = std::strtoul(digits, &end, 10);
            // strtoul accepts a minus sign and wraps the value, hence the look at the first
            // character.
            seed_ok = end != digits && digits[0] != '-' && seed <= 0xFFFFFFFFul;
        }
        if (end == a + 13 || *end != '\0' || !seed_ok || !(rate >= 0) || rate > 1) {
            std::fprintf(stderr, "td: --cable-errors wants a rate from 0 to 1, then :SEED\n");
            return refuse();
        }
        cable_options.bit_error_rate = rate;
        cable_options.error_seed = static_cast<uint32_t>(seed);
        return true;
    }
    return false;
}

int ports_start() {
    int count = 0;
    for (int serial = 1; serial >= 0; --serial) {
        for (int n = 0; n < 3; ++n) {
            PortSlot& slot = serial ? com_slots[n] : lpt_slots[n];
            // A port left open by an earlier call or by ports_install_line is counted and kept, so
            // calling this twice does not take a device twice.
            if (slot.open) {
                ++count;
                continue;
            }
            Line line{};
            const char* reason = "";
            if (open_device(serial != 0, slot.device, &line, &reason) == 1) {
                install(serial != 0, n, line);
                ++count;
            } else if (starts_with(reason, slot.device)) {
                // A reason that tells of the device itself.
                std::fprintf(stderr, "td: %s%d: %s (the port is absent)\n", serial ? "COM" : "LPT",
                             n + 1, reason);
            } else if (reason[0] != '\0') {
                // An empty reason, as "none" gives, leaves the port absent without a message.
                std::fprintf(stderr, "td: %s%d (%s) is absent: %s\n", serial ? "COM" : "LPT", n + 1,
                             slot.device, reason);
            }
        }
    }
    return count;
}

void ports_stop() {
    for (int serial = 0; serial < 2; ++serial) {
        for (int n = 0; n < 3; ++n) {
            PortSlot& slot = serial ? com_slots[n] : lpt_slots[n];
            if (!slot.open) continue;
            // The model leaves the bus before its line is closed, so no port access can reach a
            // closed line.
            io_install(serial ? kComBase[n] : kLptBase[n], serial ? 8 : 3, IoDevice{});
            if (slot.line.ops->close != nullptr) slot.line.ops->close(slot.line.self);
            slot.open = false;
            slot.line = Line{};
        }
    }
    // Also wipes words that bios_set_data_word listed without a model.
    std::memset(bios_words, 0, sizeof bios_words);
}

bool port_has_device(bool serial, int n) {
    if (n < 0 || n > 2) return false;
    const PortSlot& slot = serial ? com_slots[n] : lpt_slots[n];
    return std::strcmp(slot.device, "none") != 0;
}

uint16_t bios_data_word(uint16_t offset) {
    if (offset >= 16 || (offset & 1) != 0) return 0;
    // A port whose device went away is absent until it is back.
    const PortSlot* slot = offset < 6 ? &com_slots[offset / 2]
                           : offset >= 8 && offset < 14 ? &lpt_slots[(offset - 8) / 2]
                                                        : nullptr;
    // The stored word is kept while the device is away, so the address reads back once it returns.
    // A word whose slot is not open is given as stored.
    if (slot != nullptr && slot->open &&
        !(tty_line_present(slot->line) && ppdev_line_present(slot->line)))
        return 0;
    return bios_words[offset / 2];
}

void bios_set_data_word(uint16_t offset, uint16_t value) {
    if (offset < 16 && (offset & 1) == 0) bios_words[offset / 2] = value;
}

int link_stall_timeout_ms() {
    return stall_ms;
}
void set_link_stall_timeout_ms(int ms) {
    stall_ms = ms;
}

uint32_t ports_line_losses(bool serial, int n) {
    if (n < 0 || n > 2) return 0;
    const PortSlot& slot = serial ? com_slots[n] : lpt_slots[n];
    // All three counters are asked about the same line, so the kind of line need not be known
    // here.
    return slot.open ? tcp_nullmodem_losses(slot.line) + ppdev_line_losses(slot.line) +
                           tty_line_losses(slot.line)
                     : 0;
}

bool ports_peer_gone(bool serial, int n) {
    if (n < 0 || n > 2) return false;
    const PortSlot& slot = serial ? com_slots[n] : lpt_slots[n];
    return slot.open && cable_peer_gone(slot.line);
}

bool ports_line_pulses_at_open(bool serial, int n) {
    if (n < 0 || n > 2 || !serial) return false;
    return com_slots[n].open && tty_line_is(com_slots[n].line);
}

void ports_install_line(bool serial, int n, Line line) {
    PortSlot& slot = serial ? com_slots[n] : lpt_slots[n];
    // The slot holds the line that install is about to overwrite, so the old one has to be closed
    // first.
    if (slot.open && slot.line.ops->close != nullptr) slot.line.ops->close(slot.line.self);
    install(serial, n, line);
}

// The caller must keep n within 0-2, as it is not checked. The pointer leads into the slot itself:
// after ports_stop it shows an empty line, and after ports_install_line the new one.
const Line* ports_line(bool serial, int n) {
    const PortSlot& slot = serial ? com_slots[n] : lpt_slots[n];
    return slot.open ? &slot.line : nullptr;
}

// The ports stop first, while their lines are still in the slots; ports_stop leaves the names
// alone, so they are set back separately.
void reset_bios_ports() {
    ports_stop();
    set_default_devices();
    stall_ms = kDefaultStallMs;
    reset_cable_options();
    set_tty_modem_ops(nullptr);
    set_tty_system_directory(nullptr);
}

}  // namespace td
