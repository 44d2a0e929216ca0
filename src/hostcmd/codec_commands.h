// PACK, UNPACK, ZIP, UNZIP, ENCRYPT, DECRYPT and ENCRYPTDO: whole-file
// conversions through the codecs (codec/). Each takes a source and an
// optional destination; without one (or with the source's own name) the
// conversion is in place: the result goes to a sibling ".$$$" file that
// replaces the source once it is complete.
//
// codec_script_cipher is the cipher that the script engine's DODECRYPT
// reads encrypted scripts with; the program installs it.
#pragma once

#include "cli/command_table.h"

namespace ksx {

struct script_cipher;

void pack_cmd(const cmd_call& call);
void unpack_cmd(const cmd_call& call);
void zip_cmd(const cmd_call& call);
void unzip_cmd(const cmd_call& call);
// Parameter 0 ENCRYPT, 1 DECRYPT, 2 ENCRYPTDO.
void crypt_cmd(const cmd_call& call);

enum : uint32_t { crypt_encrypt = 0, crypt_decrypt = 1, crypt_encrypt_script = 2 };

extern const script_cipher codec_script_cipher;

}  // namespace ksx
