// Support for the file layer tests: a driver 3 that records the block
// transfers on their way to the POSIX file service (and can make them
// fail), and a fixture on a scratch directory.
#pragma once
#include <string>
#include <vector>

#include "base/bytes.h"
#include "files/file_service.h"
#include "core_fixture.h"
#include "platform/posix_files.h"
#include "support/scratch_dir.h"

namespace ksx::test {

struct block_transfer {
    uint8_t op;
    uint64_t pos;
    uint16_t count;
};

struct recording_file_driver {
    static inline std::vector<block_transfer> log;
    static inline uint16_t fail_writes = 0;  // status for every write, 0: none
    static void driver(const driver_request& req, driver_reply& reply, uint32_t& state) {
        if ((req.op() == fs_op_read || req.op() == fs_op_write) && req.operand_size() >= 14) {
            const uint8_t* o = req.operands();
            log.push_back({req.op(), get_u64le(o + 4), get_u16le(o + 12)});
            if (req.op() == fs_op_write && fail_writes) {
                put_u16le(reply.data(), fail_writes);
                reply.set_length(2);
                return;
            }
        }
        host_file_driver(req, reply, state);
    }
    static void reset() {
        log.clear();
        fail_writes = 0;
    }
    static size_t count(uint8_t op) {
        size_t n = 0;
        for (const block_transfer& t : log) n += t.op == op;
        return n;
    }
};

// Core tests with the file layer initialised on a scratch directory that is
// the temporary and system directory.
struct file_test : core_test {
    scratch_dir dir;
    void SetUp() override {
        core_test::SetUp();
        recording_file_driver::reset();
        driver_install(drv_file, recording_file_driver::driver);
        config().temp_dir = dir.path + "/";
        config().system_dir = dir.path + "/";
        file_layer_init();
    }
};

}  // namespace ksx::test
