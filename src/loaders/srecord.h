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

}  // namespace ksx
