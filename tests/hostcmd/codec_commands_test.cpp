// The file conversions as typed commands: ZIP and UNZIP against gzip, PACK
// and UNPACK round trips and their errors, ENCRYPT against openssl's DES,
// DECRYPT, and encrypted scripts run by DODECRYPT; in place through the
// ".$$$" file, and bad input that leaves the source as it was.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/bytes.h"

#include "codec/codec_support.h"
#include "codec/des_crypt.h"
#include "hostcmd/codec_commands.h"
#include "session_fixture.h"

namespace ksx::test {
namespace {

std::string as_text(const bytes& b) { return std::string(b.begin(), b.end()); }

uint8_t reverse_bits(uint8_t b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i) r = uint8_t(r | (((b >> i) & 1) << (7 - i)));
    return r;
}

struct codec_commands_test : session_test {
    void SetUp() override {
        session_test::SetUp();
        script_state().cipher = codec_script_cipher;
    }
    void TearDown() override {
        script_state().cipher = script_cipher_absent;
        session_test::TearDown();
    }
    std::string path(const std::string& name) const { return dir / name; }
    bool exists(const std::string& name) const { return std::filesystem::exists(path(name)); }
    int sh(const std::string& cmd) const { return run_shell("cd " + dir.path + " && " + cmd); }
    // A command that must succeed: no message key shown.
    void ok(const std::string& line) { EXPECT_EQ(key_of(line), "") << line; }
};

// --- ZIP / UNZIP ---------------------------------------------------------------------

TEST_F(codec_commands_test, ZipWritesWhatGzipReadsAndUnzipReadsItBack) {
    for (const named_input& in : acceptance_inputs()) {
        SCOPED_TRACE(in.name);
        write("in", as_text(in.data));
        ok("ZIP in in.gz");
        EXPECT_EQ(sh("gzip -t in.gz"), 0);
        EXPECT_EQ(sh("gzip -dc in.gz | cmp -s - in"), 0);
        // 1f 8b, deflate, no flags, time 0, extra flags 0 (level 6), Unix.
        const std::string z = dir.read("in.gz");
        ASSERT_GE(z.size(), 10u);
        EXPECT_EQ(z.substr(0, 10), std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10));
        ok("UNZIP in.gz back");
        EXPECT_EQ(sh("cmp -s in back"), 0);
    }
}

TEST_F(codec_commands_test, UnzipReadsGzipAtEveryLevelAndJoinedMembers) {
    write("plain", as_text(text_bytes(200000, 3)) + as_text(random_bytes(30000, 4)));
    for (const char* opt : {"-1", "-5", "-9", "-n"}) {
        SCOPED_TRACE(opt);
        ASSERT_EQ(sh(std::string("gzip -c ") + opt + " plain > p.gz"), 0);
        ok("UNZIP p.gz p.out");
        EXPECT_EQ(sh("cmp -s plain p.out"), 0);
    }
    ASSERT_EQ(sh("printf tail > t && gzip -c t > t.gz && cat p.gz t.gz > two.gz && cat plain t > want"), 0);
    ok("UNZIP two.gz two.out");
    EXPECT_EQ(sh("cmp -s want two.out"), 0);
}

TEST_F(codec_commands_test, ConversionsInPlaceReplaceTheSource) {
    const std::string text = as_text(text_bytes(50000, 5));
    write("f", text);
    ok("ZIP f");
    EXPECT_EQ(sh("gzip -dc < f > g"), 0);
    EXPECT_EQ(dir.read("g"), text);
    EXPECT_EQ(dir.read("f").substr(0, 2), "\x1f\x8b");
    EXPECT_FALSE(exists("f.$$$"));
    ok("UNZIP f");
    EXPECT_EQ(dir.read("f"), text);
    ok("PACK f");
    EXPECT_EQ(dir.read("f").substr(0, 4), std::string("KSX\0", 4));
    ok("UNPACK f");
    EXPECT_EQ(dir.read("f"), text);
    ok("ENCRYPT \"in place!\" f");
    EXPECT_EQ(dir.read("f").size(), 64 + (text.size() + 7) / 8 * 8);
    ok("DECRYPT \"in place!\" f");
    EXPECT_EQ(dir.read("f"), text);
    // The destination given as the source's own name is in place too.
    ok("ZIP f f");
    ok("UNZIP f");
    EXPECT_EQ(dir.read("f"), text);
    EXPECT_FALSE(exists("f.$$$"));
}

TEST_F(codec_commands_test, BadStreamsFailAndLeaveTheSource) {
    write("plain", as_text(text_bytes(20000, 6)));
    ASSERT_EQ(sh("gzip -n -c plain > good.gz"), 0);
    const std::string good = dir.read("good.gz");
    std::string wrong_crc = good, wrong_len = good, type3 = good;
    wrong_crc[good.size() - 8] = char(wrong_crc[good.size() - 8] ^ 1);
    wrong_len[good.size() - 4] = char(wrong_len[good.size() - 4] ^ 1);
    type3[10] = char(type3[10] | 0x06);  // block type 3
    const std::pair<const char*, std::string> cases[] = {
        {"wrong crc", wrong_crc},
        {"wrong length", wrong_len},
        {"bad magic", "\x1f\x8c" + good.substr(2)},
        {"block type 3", type3},
        {"cut short", good.substr(0, good.size() / 2)},
        {"garbage behind", good + "xyz"},
        {"empty", ""},
    };
    for (const auto& [what, stream] : cases) {
        SCOPED_TRACE(what);
        write("bad.gz", stream);
        EXPECT_EQ(key_of("UNZIP bad.gz out"), "#com_unpackf");
        EXPECT_EQ(key_of("UNZIP bad.gz"), "#com_unpackf");
        EXPECT_TRUE(dir.read("bad.gz") == stream);
    }
    // A missing source is the file layer's error.
    EXPECT_EQ(key_of("UNZIP nosuch.gz out").rfind("#FILE_ERR", 0), 0u);
}

// --- PACK / UNPACK -----------------------------------------------------------------

TEST_F(codec_commands_test, PackAndUnpackRoundTrip) {
    for (const named_input& in : acceptance_inputs()) {
        SCOPED_TRACE(in.name);
        write("in", as_text(in.data));
        ok("PACK in in.ksx");
        const std::string p = dir.read("in.ksx");
        ASSERT_GE(p.size(), 8u);
        EXPECT_EQ(p.substr(0, 4), std::string("KSX\0", 4));
        EXPECT_EQ(get_u32le(reinterpret_cast<const uint8_t*>(p.data()) + 4), in.data.size());
        ok("UNPACK in.ksx back");
        EXPECT_EQ(sh("cmp -s in back"), 0);
    }
    // A packed file whose size is a multiple of the 4,096-byte input block
    // unpacks to its end: 10,219 random bytes pack to 12,288 bytes.
    write("r", as_text(random_bytes(10219, 11)));
    ok("PACK r r.ksx");
    EXPECT_EQ(dir.read("r.ksx").size(), 3 * 4096u);
    ok("UNPACK r.ksx r.out");
    EXPECT_EQ(sh("cmp -s r r.out"), 0);
}

TEST_F(codec_commands_test, CorruptPackedFilesFail) {
    write("in", std::string(1000, 'q'));
    ok("PACK in in.ksx");
    std::string p = dir.read("in.ksx");
    std::string short_by_one = p, bad_magic = p;
    put_u32le(reinterpret_cast<uint8_t*>(short_by_one.data()) + 4, 1001);
    bad_magic[2] = 'Y';
    const std::pair<const char*, std::string> cases[] = {
        {"length one more than the codes give", short_by_one},
        {"bad magic", bad_magic},
        {"truncated", p.substr(0, p.size() - 2)},
        {"header only part", p.substr(0, 5)},
    };
    for (const auto& [what, stream] : cases) {
        SCOPED_TRACE(what);
        write("bad.ksx", stream);
        EXPECT_EQ(key_of("UNPACK bad.ksx out"), "#com_unpackf");
        EXPECT_EQ(key_of("UNPACK bad.ksx"), "#com_unpackf");
        EXPECT_TRUE(dir.read("bad.ksx") == stream);
    }
}

// The packed and encrypted headers hold the length in 32 bits: a longer
// source (sparse here) is refused before anything is written, and in place
// it stays as it was.
TEST_F(codec_commands_test, SourcesLongerThanTheStoredLengthAreRefused) {
    const uintmax_t size = (uintmax_t(1) << 32) + 1;
    write("big", "");
    std::filesystem::resize_file(path("big"), size);
    for (const char* line : {"PACK big big.out", "PACK big", "ENCRYPT \"8charkey\" big big.out",
                             "ENCRYPTDO \"8charkey\" big"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(key_of(line), "#FILE_ERRTOLARGE");
        EXPECT_EQ(std::filesystem::file_size(path("big")), size);
        if (exists("big.out")) {
            EXPECT_EQ(std::filesystem::file_size(path("big.out")), 0u);
        }
    }
}

// --- ENCRYPT / DECRYPT --------------------------------------------------------------

// The DES key as the command derives it: the password masked, its bits
// folded onto 64 cells, seven cells per key byte, the parity bit 0.
std::string des_key_hex(const std::string& password) {
    std::string m = password;
    crypt_key_mask(m.data(), m.size());
    int cells[64] = {};
    for (size_t n = 0; n < m.size() * 8; ++n) cells[n % 64] ^= (uint8_t(m[n / 8]) >> (n % 8)) & 1;
    std::string hex;
    char b[3];
    for (int i = 0; i < 8; ++i) {
        int v = 0;
        for (int j = 0; j < 7; ++j) v = v << 1 | cells[8 * i + j];
        std::snprintf(b, sizeof b, "%02X", v << 1);
        hex += b;
    }
    return hex;
}

TEST_F(codec_commands_test, EncryptIsDesEcbAsOpensslComputesIt) {
    const std::string keys[] = {"8charkey", "a twenty char key!!!", std::string(64, 'k') + ""};
    for (const std::string& key : keys) {
        for (size_t n : {0, 1, 7, 8, 9, 100000}) {
            SCOPED_TRACE(key.size());
            SCOPED_TRACE(n);
            const bytes plain = random_bytes(n, uint32_t(n + key.size()));
            write("p", as_text(plain));
            ok("ENCRYPT \"" + key + "\" p p.enc");
            const std::string e = dir.read("p.enc");
            ASSERT_EQ(e.size(), 64 + (n + 7) / 8 * 8);
            EXPECT_EQ(e.substr(0, 32), std::string(crypt_file_signature, 32));
            EXPECT_EQ(get_u32le(reinterpret_cast<const uint8_t*>(e.data()) + 32), n);
            EXPECT_EQ(e.substr(36, 28), std::string(28, '\0'));
            // openssl on the bit-reversed, zero-padded input.
            bytes rev(e.size() - 64, 0);
            for (size_t i = 0; i < n; ++i) rev[i] = reverse_bits(plain[i]);
            write("rev", as_text(rev));
            ASSERT_EQ(sh("openssl enc -des-ecb -nopad -K " + des_key_hex(key) +
                         " -provider legacy -provider default -in rev -out ref"),
                      0);
            const std::string ref = dir.read("ref");
            ASSERT_EQ(ref.size(), rev.size());
            std::string ours = e.substr(64);
            for (char& c : ours) c = char(reverse_bits(uint8_t(c)));
            EXPECT_TRUE(ours == ref);
            ok("DECRYPT \"" + key + "\" p.enc back");
            EXPECT_EQ(dir.read("back"), as_text(plain));
        }
    }
}

TEST_F(codec_commands_test, KeyBoundsAndFoldedKeys) {
    write("p", "some text to hide");
    EXPECT_EQ(key_of("ENCRYPT \"1234567\" p q"), "##cbf_valtoosmall");
    EXPECT_EQ(key_of("ENCRYPT \"" + std::string(65, 'x') + "\" p q"), "##cbf_valtoolarge");
    EXPECT_EQ(key_of("DECRYPT \"1234567\" p q"), "##cbf_valtoosmall");
    EXPECT_EQ(key_of("ENCRYPTDO \"" + std::string(65, 'x') + "\" p q"), "##cbf_valtoolarge");
    EXPECT_FALSE(exists("q"));
    ok("ENCRYPT \"" + std::string(64, 'x') + "\" p q");
    // The same bit flipped in characters 2 and 10 folds away.
    ok("ENCRYPT \"abcdefghijkl\" p a.enc");
    ok("ENCRYPT \"abadefghijil\" p b.enc");
    EXPECT_EQ(dir.read("a.enc"), dir.read("b.enc"));
    ok("ENCRYPT \"abcdefghijkm\" p c.enc");
    EXPECT_NE(dir.read("a.enc"), dir.read("c.enc"));
    // A file without the signature.
    EXPECT_EQ(key_of("DECRYPT \"abcdefghijkl\" p out"), "#crypt_invmagic");
    EXPECT_EQ(dir.read("p"), "some text to hide");
}

// --- encrypted scripts -----------------------------------------------------------------

TEST_F(codec_commands_test, EncryptedScriptsRunUnseen) {
    // The last line has no line end: 8 does not divide the length, and the
    // script ends exactly at its last character.
    const std::string script =
        "PRINT \"start\"\n"
        "GOSUB sub\n"
        "PRINT \"back\"\n"
        "ENDDO\n"
        "sub:\n"
        "  PRINT \"in sub\"\n"
        "  RETURN\n"
        "PRINT \"never\"";
    ASSERT_NE(script.size() % 8, 0u);
    write("s.cmm", script);
    ok("ENCRYPTDO \"script key\" s.cmm s.enc");
    EXPECT_EQ(dir.read("s.enc").substr(0, 32), std::string(crypt_script_signature, 32));
    EXPECT_EQ(key_of("DECRYPT \"script key\" s.enc s.out"), "#crypt_invmagic");

    ok("LOG.OPEN run");
    area_reset();
    type("DODECRYPT \"script key\" s.enc");
    drive();
    EXPECT_EQ(area0_lines(), lines({"start", "in sub", "back"}));
    // A wrong key runs nothing of the script's text.
    area_reset();
    type("DODECRYPT \"wrong key!\" s.enc");
    drive();
    for (const std::string& l : area0_lines()) EXPECT_EQ(l.find("in sub"), std::string::npos);

    // The log's header, then the comment that names the script; the log
    // closed with it.
    const std::vector<std::string> log = file_lines("run.log");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "// encrypted script " + dir / "s.enc");
    for (const std::string& l : log) EXPECT_EQ(l.find("PRINT"), std::string::npos) << l;
    for (const std::string& h : history_entries()) {
        EXPECT_EQ(h.find("PRINT"), std::string::npos) << h;
        EXPECT_EQ(h.find("GOSUB"), std::string::npos) << h;
    }
    // A text of a multiple of 8 without a line end ends at its last block.
    write("t.cmm", "PRINT \"12345678\"");
    ok("ENCRYPTDO \"script key\" t.cmm t.enc");
    area_reset();
    type("DODECRYPT \"script key\" t.enc");
    drive();
    EXPECT_EQ(area0_lines(), lines({"12345678"}));
}

// A typed key never stays in the clear: the HISTORY, the command log and the
// recent files keep the line with "" in the key's place, which every command
// taking a key refuses when the line is run again.
TEST_F(codec_commands_test, KeysAreBlankedInTheHistoryTheLogAndTheRecentFiles) {
    write("p", "plain text");
    write("s.cmm", "PRINT \"ran\"");
    ok("LOG.OPEN keys");
    ok("ENCRYPT \"secret-one\" p q");
    ok("DECRYPT   \"secret-one\" , q r");
    EXPECT_EQ(dir.read("r"), "plain text");
    EXPECT_EQ(key_of("ENCRYPT \"secret\" p x"), "##cbf_valtoosmall");
    ok("ENCRYPTDO \"secret-two\" s.cmm s.enc");
    // A key cut short by a missing quote: the rest of the line is blanked.
    EXPECT_NE(key_of("ENCRYPT \"secret-three p q"), "");
    ok("LOG.CLOSE");
    area_reset();
    type("DODECRYPT \"secret-two\" s.enc");
    drive();
    EXPECT_EQ(area0_lines(), lines({"ran"}));

    const std::vector<std::string> hist = history_entries();
    for (const std::string& h : hist) EXPECT_EQ(h.find("secret"), std::string::npos) << h;
    const auto has = [](const std::vector<std::string>& v, const std::string& text) {
        for (const std::string& l : v)
            if (l.find(text) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(has(hist, "ENCRYPT \"\" p q")) << testing::PrintToString(hist);
    EXPECT_TRUE(has(hist, "DECRYPT   \"\" , q r"));
    EXPECT_TRUE(has(hist, "ENCRYPT \"\" p x"));
    EXPECT_TRUE(has(hist, "DODECRYPT \"\" s.enc"));
    const std::vector<std::string> log = file_lines("keys.log");
    for (const std::string& l : log) EXPECT_EQ(l.find("secret"), std::string::npos) << l;
    EXPECT_TRUE(has(log, "ENCRYPTDO \"\" s.cmm s.enc")) << testing::PrintToString(log);
    std::vector<std::string> recent;
    ASSERT_TRUE(recent_list(recent));
    for (const std::string& l : recent) EXPECT_EQ(l.find("secret"), std::string::npos) << l;

    // The kept lines run again stop at the blank key.
    EXPECT_EQ(key_of("ENCRYPT \"\" p q2"), "##cbf_valtoosmall");
    EXPECT_FALSE(exists("q2"));
    area_reset();
    EXPECT_EQ(key_of("DODECRYPT \"\" s.enc"), "##cbf_valtoosmall");
    drive();
    EXPECT_TRUE(area0_lines().empty() || !has(area0_lines(), "ran"));
}

}  // namespace
}  // namespace ksx::test
