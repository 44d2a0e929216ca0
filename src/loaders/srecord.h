// Motorola S-records (S1, S2 and S3 records; one reader for the three
// keywords, which differ only in the record type written) with the symbol
// lines of a compiler dialect ('$$' module lines, two-blank symbol lines,
// '>' scope lines and S6 symbol records), and extended Tektronix hex files
// (TekHex, load only: data records and symbol records with sections).
#pragma once
#include "loaders/load_job.h"

namespace ksx {

int srec_prepare(load_job& job);
void srec_load_options(load_job& job);
void srec_save_options(load_job& job);
int srec_read(load_job& job);
int srec_write_s1(load_job& job);
int srec_write_s2(load_job& job);
int srec_write_s3(load_job& job);
int tekhex_read(load_job& job);

// One call of an S-record writer: reads the next block through the job's
// read callback (`read_kind`) and writes it as records of the kind (1, 2 or
// 3), with the terminating record at the end (returns 0 then). `words`:
// the address field counts 4-byte words.
int srec_write_records(load_job& job, int kind, int read_kind, bool words);

}  // namespace ksx
