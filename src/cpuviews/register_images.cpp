/*
 * Moves whole register contexts between the live file, the kept sets, a task's saved context and
 * the target. A temporary state starts with a snapshot of the real registers; a swap writes that
 * copy to the target and, on success, keeps the former file in its place, so a second swap
 * reverses the first. The swap and task markers record whether the file still shows the real
 * registers, and the swap back, the store image and the task view decide by them. The undo history
 * and the two routine runners hold images of their own beside the copy.
 */
#include "cpuviews/register_images.h"

#include <algorithm>

#include "cpuviews/register_names.h"
#include "debug/break_commands.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/register_transfer.h"
#include "debug/target_memory.h"

namespace ksx {
namespace {

// Words 0-91 of an image: the context a swap moves (the valid and status
// words included).
constexpr int swapped_words = 92;

register_file& previous_values(debugger_state& d) { return regset_of(d, regset_alternate_2); }

}  // namespace

// The assignment replaces the whole copy, where a swap exchanges only words 0-91. A second
// snapshot while a temporary state is shown therefore loses the real registers that the swap back
// needs.
void register_snapshot(debugger_state& d) {
    register_file_read(d, false);
    previous_values(d) = d.registers;
}

int register_swap(debugger_state& d) {
    // Taken before the write, so the copy later receives the file as it was shown before the swap.
    register_file kept = d.registers;
    d.markers.cts = d.markers.vm = false;
    register_file& copy = previous_values(d);
    const int result = regset_write_all(d, regset_main, copy);
    // The exchange waits for a successful write; after an error the copy still holds the previous
    // values.
    if (result == link_result_done) {
        for (int i = 0; i < swapped_words; ++i) copy.words[i] = kept.words[i];
    } else {
        emu_set_error(d, result);
        emu_error_report(d);
    }
    d.markers.swap = swap_real;
    d.markers.task = false;
    // The markers already say "real" at this point, after a failed write too, so the file is read
    // anew to match them.
    register_file_read(d, true);
    return result;
}

int register_swap_back(debugger_state& d) {
    // Without this check, a call while the real registers are shown would write the previous
    // values over them.
    if (d.markers.swap == swap_real && !d.markers.task) return 0;
    return register_swap(d);
}

namespace {

// Results of a task image besides the memory layer's.
constexpr int task_no_register_list = 14;
constexpr int task_unknown_register = 255;
constexpr int task_space_mask = 0xFFFF;

int task_image_failed(register_file& image, int result) {
    image.words[regw::valid] = 0;
    image.words[regw::read_status] = uint32_t(result);
    return result;
}

}  // namespace

// The image starts from the current file, so a register that the task's list leaves out keeps the
// value shown there. Entries are applied in list order, and a later entry for the same register
// wins.
int register_task_image(debugger_state& d, register_file& image, uint32_t task, const register_name_marks& marks) {
    std::copy_n(d.registers.words, swapped_words, image.words);
    image.words[regw::address_space] = d.breaks.tasks.space_id(d, task) & task_space_mask;
    // The memory reads below take their access mode from the data class, so the classes must fit
    // the task before the list is walked.
    regset_update_access_classes(d, image);
    std::vector<task_register_location> list;
    if (!d.breaks.tasks.register_list(d, task, &list)) return task_image_failed(image, task_no_register_list);
    const bool little = target_byte_order(d) != 0;
    for (const task_register_location& e : list) {
        if (e.name.empty()) break;
        // A negative kind skips the entry before its name is looked up. A kind above 4 is skipped
        // only after the lookup, so an unknown name there still fails the image.
        if (e.kind < 0) continue;
        const int number = register_index_by_name(e.name.c_str(), &marks);
        if (number < 0) return task_image_failed(image, task_unknown_register);
        uint32_t value = e.value;
        if (e.kind > 4) continue;
        // Kind 0 means that the entry carries the value itself; kinds 1 to 4 are the number of
        // bytes to fetch from the address in it.
        if (e.kind > 0) {
            address_value at{};
            at.kind = adr_kind_std;
            at.offset = e.value;
            at.mode = image.words[regw::data_class];
            uint8_t bytes[4] = {};
            const int read = mem_read(d, at, uint32_t(e.kind), e.kind == 3 ? 1 : e.kind, bytes);
            if (read != link_result_done) return task_image_failed(image, read);
            value = 0;
            // Builds the value from its lowest byte up. With kind 2 and the bytes 12 34 in
            // big-endian order, i = 0 takes 34 and i = 1 adds 12 shifted by 8, giving 0x1234; in
            // little-endian order the result is 0x3412.
            for (int i = 0; i < e.kind; ++i)
                value |= uint32_t(bytes[little ? i : e.kind - 1 - i]) << (8 * i);
        }
        image.words[number] = value;
    }
    // Repeated because the list may have overwritten registers since the first update.
    regset_update_access_classes(d, image);
    image.words[regw::valid] = 1;
    image.words[regw::read_status] = 0;
    return link_result_done;
}

void register_task_show(debugger_state& d, uint32_t task, const register_name_marks& marks) {
    // The image is built in the live file itself, so the real registers must be in the copy first.
    register_snapshot(d);
    d.markers.shown_task = 0;
    d.markers.shown_task_name.clear();
    d.markers.task = true;
    const int result = register_task_image(d, d.registers, task, marks);
    if (result != link_result_done) {
        d.markers.task = false;
        // The file holds the real registers again.
        register_file_read(d, true);
        emu_set_error(d, result);
        emu_raise_pending_error(d);
    }
    d.markers.shown_task = task;
    std::string name;
    if (d.breaks.tasks.name_of(d, task, &name)) d.markers.shown_task_name = name;
}

const register_file* register_set_select(debugger_state& d, int32_t selector, uint32_t task, register_file& buffer,
                                        const register_name_marks& marks) {
    // Selectors from 0 down to -3 name register sets; others, such as 5 or -4, mean a task.
    const bool task_selector = selector >= 1 || selector < regset_alternate_3;
    if (task_selector) {
        // A task that is already shown needs no new image. The result then points at the live
        // file, not at the buffer, and changes with it.
        if (d.markers.task && d.markers.shown_task == task) return &d.registers;
        const int result = register_task_image(d, buffer, task, marks);
        if (result != link_result_done) {
            emu_set_error(d, result);
            return nullptr;
        }
        emu_set_error(d, 0);
        return &buffer;
    }
    // -2 and -3 are kept images; the others show the foreground set.
    const int set = selector == regset_alternate_2 || selector == regset_alternate_3 ? selector : regset_main;
    const register_file* image = &d.registers;
    if (set == regset_alternate_2 || set == regset_alternate_3) {
        // Clears the words beyond the 92 copied ones, so nothing from an earlier use of the buffer
        // remains.
        buffer = register_file{};
        std::copy_n(regset_of(d, set).words, swapped_words, buffer.words);
        image = &buffer;
    } else if (!d.registers.words[regw::valid]) {
        register_file_read(d, false);
    }
    // An invalid image is still returned, with its read status as the emulator error; null is kept
    // for a failed task image.
    const uint32_t status = image->words[regw::valid] ? 0 : image->words[regw::read_status];
    emu_set_error(d, int(status));
    return image;
}

void regset_reset_image(debugger_state& d, register_file& image) {
    constexpr uint32_t reset_program_class = 0x11100000u, reset_data_class = 0x21100000u;
    uint32_t* w = image.words;
    for (int i = 0; i < swapped_words; ++i) w[i] = 0;
    w[regw::program_class] = reset_program_class;
    w[regw::data_class] = reset_data_class;
    w[regw::pc] = d.target.reset_pc;
    w[regw::msr] = d.target.reset_msr;
    w[regw::pvr] = d.target.reset_pvr;
    w[regw::dec] = 0xFFFFFFFFu;
    d.runctl.masked_interrupt_bits = 0;
    regset_update_access_classes(d, image);
}

int register_reset(debugger_state& d, int set) {
    d.markers.swap = swap_real;
    d.markers.task = false;
    d.markers.cts = d.markers.vm = false;
    // Works on a copy of the set, so the words after 91 go into the write unchanged.
    register_file image = regset_of(d, set);
    regset_reset_image(d, image);
    return regset_write_all(d, set, image);
}

register_file register_store_image(debugger_state& d) {
    if (d.markers.cts || d.markers.swap != swap_real || d.markers.task) return d.registers;
    if (d.target.system_state < system_state_access_from) {
        // The valid word is cleared in the copy only; the live file stays as it is.
        register_file image = d.registers;
        image.words[regw::valid] = 0;
        return image;
    }
    register_file_read(d, false);
    return d.registers;
}

bool register_store_wanted(const register_file& image) {
    if (!image.words[regw::valid]) return false;
    for (int i = 0; i < regw::full_block_words; ++i)
        if (image.words[i]) return true;
    return false;
}

void register_history_push(debugger_state& d, int kind) {
    register_history& h = d.markers.history;
    // An installed recorder takes over completely, and the record list here is left untouched.
    if (h.recorder_push) {
        h.recorder_push(d, kind);
        return;
    }
    register_file_read(d, false);
    // A change after UNDO drops the states that REDO would have reached.
    if (h.position < int(h.records.size())) h.records.resize(size_t(h.position));
    h.forward_end_kept = false;
    register_history_record r;
    r.kind = kind;
    std::copy_n(d.registers.words, register_history_words, r.words);
    h.records.push_back(r);
    // At the limit the oldest record goes, and the position is set to the end afterwards.
    if (int(h.records.size()) > register_history_limit) h.records.erase(h.records.begin());
    h.position = int(h.records.size());
}

// Position is the index of the record last written, or the record count after a push. After three
// pushes it is 3: the first UNDO appends the current state as record 3 and writes record 2, and a
// REDO then returns to record 3.
int register_history_step(debugger_state& d, int direction) {
    register_history& h = d.markers.history;
    if (h.recorder_step) return h.recorder_step(d, direction);
    int to = h.position;
    if (direction == 0) {
        if (h.position == 0) return 0;
        if (!h.forward_end_kept) {
            // The newest state becomes the end REDO returns to.
            register_file_read(d, false);
            register_history_record now;
            std::copy_n(d.registers.words, register_history_words, now.words);
            h.records.push_back(now);
            h.forward_end_kept = true;
        }
        to = h.position - 1;
    } else {
        if (!h.forward_end_kept || h.position + 1 >= int(h.records.size())) return 0;
        to = h.position + 1;
    }
    register_file image = d.registers;
    std::copy_n(h.records[size_t(to)].words, register_history_words, image.words);
    // The position moves only after a successful write, so a failed step can be repeated. The end
    // appended above stays and is not appended twice.
    const int result = regset_write_all(d, d.markers.foreground_set, image);
    if (result != link_result_done) return result;
    h.position = to;
    return 1;
}

int target_routine_setup(debugger_state& d, uint32_t entry, uint32_t return_address, uint32_t work_area,
                         uint32_t area_size, uint32_t extra_size) {
    constexpr uint32_t msr_ee = 0x8000u, msr_ri = 0x2u;
    register_markers& m = d.markers;
    m.routine_entry = entry;
    const int r = register_file_read(d, true);
    if (r != link_result_done) emu_raise_error(d, r);
    // Saved before the first register write, since the restore writes back this image.
    m.routine_image = d.registers;
    const uint32_t msr = d.registers.words[regw::msr];
    // Only bit 0x8000 is cleared and 0x2 set: 0x00029000 becomes 0x00021002.
    reg_write_raise(d, regset_main, regw::msr, 0xFFFFFFFFu, (msr & 0xFFFF0000u) | (msr & (msr_ee - 1)) | msr_ri);
    // The stack pointer starts 16 bytes below the end of both areas: work area 0x1000 with sizes
    // 0x200 and 0x100 gives 0x12F0.
    reg_write_raise(d, regset_main, regw::r1, 0xFFFFFFFFu, work_area + area_size + extra_size - 16);
    m.routine_return = return_address;
    m.routine_work_area = work_area;
    return target_routine_set_entry(d);
}

// Depends on the addresses that the setup stored in the markers. MSR and R1 are not written again,
// so a further run starts with whatever they hold then.
int target_routine_set_entry(debugger_state& d) {
    const register_markers& m = d.markers;
    reg_write_raise(d, regset_main, 3, 0xFFFFFFFFu, m.routine_work_area);
    reg_write_raise(d, regset_main, regw::lr, 0xFFFFFFFFu, m.routine_return);
    reg_write_raise(d, regset_main, regw::pc, 0xFFFFFFFFu, m.routine_entry);
    return 1;
}

void routine_run_save(debugger_state& d) {
    constexpr uint32_t msr_ee = 0x8000u, msr_ri = 0x2u;
    register_markers& m = d.markers;
    const int r = register_file_read(d, true);
    if (r != link_result_done) emu_raise_error(d, r);
    m.run_image = d.registers;
    // Set before the MSR write, so that the restore still acts if that write raises an error.
    m.run_saved = true;
    const uint32_t msr = d.registers.words[regw::msr];
    reg_write_raise(d, regset_main, regw::msr, 0xFFFFFFFFu, (msr & 0xFFFF0000u) | (msr & (msr_ee - 1)) | msr_ri);
}

void routine_run_restore(debugger_state& d) {
    register_markers& m = d.markers;
    if (!m.run_saved) return;
    // Cleared before the write: the image is used once, and a second call does nothing even when
    // this write failed.
    m.run_saved = false;
    m.cts = m.vm = false;
    const int r = regset_write_all(d, regset_main, m.run_image);
    m.swap = swap_real;
    m.task = false;
    if (r != link_result_done) emu_raise_error(d, r);
    register_file_read(d, true);
}

// Unlike the run restore, this has no flag to test, so it must follow a setup that got as far as
// saving its image.
void target_routine_restore(debugger_state& d) {
    d.markers.cts = d.markers.vm = false;
    const int r = regset_write_all(d, regset_main, d.markers.routine_image);
    d.markers.swap = swap_real;
    d.markers.task = false;
    if (r != link_result_done) emu_raise_error(d, r);
    register_file_read(d, true);
}

}  // namespace ksx
