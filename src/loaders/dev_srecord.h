// The S-record and TekHex formats of the EPROM-simulator device: a plain
// variant of srecord.h for the device's own Data.LOAD and Data.SAVE. Data
// go block by block through the job's write callback (kind 1, the
// block's address plus OFFSET); no symbols, no entry address, no
// word-addressed classes, no range clipping. The device's format lists
// (`dev_load_formats`, `dev_save_formats`) share the Binary, IntelHex and
// ASCII records with the debugger's.
#pragma once
#include "loaders/load_frame.h"
#include "loaders/load_job.h"

namespace ksx {

int dev_srec_prepare(load_job& job);
void dev_srec_load_options(load_job& job);
void dev_srec_save_options(load_job& job);
int dev_srec_read(load_job& job);
int dev_tekhex_read(load_job& job);
int dev_srec_write_s1(load_job& job);
int dev_srec_write_s2(load_job& job);
int dev_srec_write_s3(load_job& job);

// The device's lists, indexed like the debugger's.
load_format_list dev_load_formats();
load_format_list dev_save_formats();

}  // namespace ksx
