/*
 * Keeps the shared port table that gives the link drivers their I/O addresses, filled from the
 * BIOS data area's words for installed ports. A menu choice checks that word, lowers the lines of
 * a serial port used before, and records the link kind and port index. Serial set-up reads those
 * settings back, so it comes last. The same BIOS words tell which port an I/O address belongs to,
 * and the abort-key check serves the waits.
 */
#include "link/ports.h"

#include "dos/dos.h"
#include "link/serial.h"
#include "link/wait.h"
#include "pc/bios_ports.h"
#include "pc/io_bus.h"
#include "screen/error_line.h"
#include "shell/options.h"
#include "shell/settings.h"

namespace td {

namespace {

constexpr PortTable kInitialTable = {0x3F8, 0x3F9, 0x3FA, 0x3FB, 0x3FC, 0x3FD, 0x3FE, 0x378, 0x379};
// BIOS data area offsets of the installed-port words.
constexpr uint16_t kBiosCom = 0x0000;
constexpr uint16_t kBiosLpt = 0x0008;
constexpr uint8_t kEsc = 27;
constexpr uint8_t kF2 = 60;

bool in_range(int n) {
    return n >= 0 && n <= 2;
}

}  // namespace

PortTable port_table = kInitialTable;
int16_t link_kind = kParallelLink;

int find_serial_port(int n) {
    if (!in_range(n)) return -1;
    // Each entry is a two-byte word, so n = 1 reads offset 2 here and offset 10 for a parallel
    // port.
    const uint16_t base = bios_data_word(static_cast<uint16_t>(kBiosCom + 2 * n));
    if (base == 0) return -1;
    port_table.serial_data = base;
    port_table.serial_interrupt_enable = static_cast<uint16_t>(base + 1);
    port_table.serial_interrupt_identification = static_cast<uint16_t>(base + 2);
    port_table.serial_line_control = static_cast<uint16_t>(base + 3);
    port_table.serial_modem_control = static_cast<uint16_t>(base + 4);
    port_table.serial_line_status = static_cast<uint16_t>(base + 5);
    port_table.serial_modem_status = static_cast<uint16_t>(base + 6);
    return 1;
}

int find_parallel_port(int n) {
    if (!in_range(n)) return -1;
    const uint16_t base = bios_data_word(static_cast<uint16_t>(kBiosLpt + 2 * n));
    if (base == 0) return -1;
    port_table.parallel_data = base;
    port_table.parallel_status = static_cast<uint16_t>(base + 1);
    port_out(port_table.parallel_data, 0x10);
    return 1;
}

void lower_serial_lines() {
    port_out(port_table.serial_modem_control, 0x00);
}

void parallel_idle() {
    port_out(port_table.parallel_data, 0x10);
}

bool listed_port(uint16_t port, bool& serial, int& n) {
    for (int i = 0; i < 3; ++i) {
        const uint16_t com = bios_data_word(static_cast<uint16_t>(kBiosCom + 2 * i));
        // A UART spans eight addresses: a base of 0x3F8 claims 0x3F8 to 0x3FF. An empty entry is
        // skipped, since a base of 0 would claim ports 0 to 7.
        if (com != 0 && port >= com && port < com + 8) {
            serial = true;
            n = i;
            return true;
        }
        const uint16_t lpt = bios_data_word(static_cast<uint16_t>(kBiosLpt + 2 * i));
        if (lpt != 0 && port >= lpt && port < lpt + 3) {
            serial = false;
            n = i;
            return true;
        }
    }
    return false;
}

bool link_port_installed() {
    // Serial choices are stored as 3 to 5, so 4 means index 1. An index that does not fit the link
    // kind falls outside 0 to 2 and counts as not installed.
    const int n = link_kind == kSerialLink ? settings.port_index - 3 : settings.port_index;
    if (!in_range(n)) return false;
    const uint16_t base = link_kind == kSerialLink ? kBiosCom : kBiosLpt;
    return bios_data_word(static_cast<uint16_t>(base + 2 * n)) != 0;
}

bool abort_key_pressed() {
    // A noted key is handed out once, and not while keys are held; until then it stays noted.
    if (abort_typed && !keys_held) {
        abort_typed = false;
        return true;
    }
    const int c = dos_key_if_any();
    if (c < 0) return false;
    if (c == kEsc) return true;
    // An extended key arrives as 0 followed by its scan code. Without the 0 in front, 60 is the
    // character '<' and must not abort.
    if (c == 0) return dos_key_if_any() == kF2;
    return false;
}

int select_port(int choice) {
    if (choice >= 0 && choice <= 2) {
        if (find_parallel_port(choice) != 1) {
            show_error(PortNotAvailable);
            return 0;
        }
        link_kind = kParallelLink;
        // port_index still names the old port here, and the parallel look-up left the serial
        // addresses alone, so this reaches the port being left.
        if (settings.port_index >= 3) lower_serial_lines();
        settings.port_index = static_cast<int16_t>(choice);
        port_type_menu();
        return 1;
    }
    if (choice < 3 || choice > 5) return 0;
    // Checked before anything changes, so an absent port leaves the table, the link kind and the
    // old port's lines as they were.
    if (bios_data_word(static_cast<uint16_t>(kBiosCom + 2 * (choice - 3))) == 0) {
        show_error(PortNotAvailable);
        return 0;
    }
    if (settings.port_index >= 3) lower_serial_lines();
    find_serial_port(choice - 3);
    link_kind = kSerialLink;
    settings.port_index = static_cast<int16_t>(choice);
    speed_menu();
    lower_serial_lines();
    set_up_serial_port();
    return 1;
}

void reset_ports() {
    port_table = kInitialTable;
    link_kind = kParallelLink;
    last_block_sum = 0;
    link_failed = false;
}

}  // namespace td
