// The file layer: search path, file index and archives, compressed and
// scrambled data, formatted reading, writing, and PNG files.
#include <gtest/gtest.h>
#include <ftw.h>
#include <limits.h>
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "files/datafile.h"
#include "files/digest.h"
#include "files/images/png.h"
#include "files/saf.h"
#include "full_disk.h"
#include "platform/log.h"

namespace {

std::string g_root;  // the current fixture's temporary folder

int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

void write_file(const std::string& path, const std::string& bytes) {
    make_folders(path.c_str());
    FILE* fp = fopen(path.c_str(), "wb");
    ASSERT_NE(fp, nullptr) << path;
    fwrite(bytes.data(), 1, bytes.size(), fp);
    fclose(fp);
}

std::string read_os_file(const std::string& path) {
    std::string out;
    FILE* fp = fopen(path.c_str(), "rb");
    if (!fp) return "<missing>";
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0) out.append(buf, n);
    fclose(fp);
    return out;
}

// The whole content of a data name through the file layer, or "<none>".
std::string read_data(const char* name) {
    DataFile* f = data_open(name, "rb");
    if (!f) return "<none>";
    std::string out;
    char buf[1000];
    int n;
    while ((n = data_read(f, buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
    data_close(f);
    return out;
}

// A gzip member as written by gzip(1): header (with optional extra field, name,
// comment and header CRC), raw deflate data, CRC and length trailer.
std::string gzip_bytes(const std::string& data, int flags = 0) {
    std::string out = {'\x1f', '\x8b', 8, (char)flags, 0, 0, 0, 0, 0, 3};
    if (flags & 0x04) out += std::string("\x05\x00" "extra", 7);
    if (flags & 0x08) out += std::string("name.txt\0", 9);
    if (flags & 0x10) out += std::string("a comment\0", 10);
    if (flags & 0x02) out += std::string("\x12\x34", 2);
    z_stream zs = {};
    deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::vector<unsigned char> buf(deflateBound(&zs, data.size()) + 16);
    zs.next_in = (Bytef*)data.data();
    zs.avail_in = (uInt)data.size();
    zs.next_out = buf.data();
    zs.avail_out = (uInt)buf.size();
    deflate(&zs, Z_FINISH);
    out.append((const char*)buf.data(), buf.size() - zs.avail_out);
    deflateEnd(&zs);
    uLong crc = crc32(0, (const Bytef*)data.data(), (uInt)data.size());
    for (int i = 0; i < 4; i++) out += (char)(crc >> (8 * i));
    for (int i = 0; i < 4; i++) out += (char)(data.size() >> (8 * i));
    return out;
}

std::string scrambled(std::string data) {
    uint32_t state = SCRAMBLE_KEY;
    scramble_bytes(&state, &data[0], (int)data.size());
    return data;
}

// Text that does not compress to nothing: varied lines.
std::string sample_text(int bytes) {
    std::string s;
    unsigned x = 12345;
    while ((int)s.size() < bytes) {
        x = x * 1103515245u + 12345u;
        s += std::to_string(x >> 8) + (x & 0x100 ? " gate\n" : " line\n");
    }
    s.resize((size_t)bytes);
    return s;
}

// A literal's bytes, NUL bytes included.
template <size_t N>
std::string with_nul(const char (&text)[N]) {
    return std::string(text, N - 1);
}

struct Member {
    std::string name;
    std::string bytes;
};

// An archive written by the archive writer from members staged on disk.
void write_archive(const std::string& path, const std::vector<Member>& members) {
    std::vector<std::string> sources;
    std::vector<const char*> names, paths;
    for (size_t i = 0; i < members.size(); i++) {
        sources.push_back(g_root + "/staging/" + std::to_string(i));
        write_file(sources.back(), members[i].bytes);
    }
    for (size_t i = 0; i < members.size(); i++) {
        names.push_back(members[i].name.c_str());
        paths.push_back(sources[i].c_str());
    }
    ASSERT_TRUE(write_saf_archive(path.c_str(), names.data(), paths.data(), (int)members.size()));
}

class Files : public ::testing::Test {
protected:
    std::string data, home;
    std::string saved_env[2];
    bool had_env[2] = {};
    const char* env_names[2] = {"QZ_HOME", "XDG_DATA_HOME"};

    void SetUp() override {
        const char* base = getenv("KORVAX_TEST_TMP");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/files-XXXXXX";
        make_folders((tmpl + "/").c_str());
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back(0);
        ASSERT_NE(mkdtemp(buf.data()), nullptr);
        g_root = buf.data();
        for (int i = 0; i < 2; i++) {
            const char* v = getenv(env_names[i]);
            had_env[i] = v != nullptr;
            saved_env[i] = v ? v : "";
        }
        data = g_root + "/data/";
        home = g_root + "/xdg/Korvax/";
        make_folders(data.c_str());
        setenv("QZ_HOME", (g_root + "/data").c_str(), 1);
        setenv("XDG_DATA_HOME", (g_root + "/xdg").c_str(), 1);
        files_shutdown();
    }

    void TearDown() override {
        files_shutdown();
        nftw(g_root.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
        for (int i = 0; i < 2; i++) {
            if (had_env[i])
                setenv(env_names[i], saved_env[i].c_str(), 1);
            else
                unsetenv(env_names[i]);
        }
    }
};

TEST_F(Files, SearchPathIsHomeThenDataFolderNormalised) {
    setenv("QZ_HOME", (g_root + "//data\\sub/").c_str(), 1);
    files_shutdown();
    EXPECT_EQ(std::string(search_folder(0)), home);
    EXPECT_EQ(std::string(home_folder()), home);
    EXPECT_EQ(std::string(search_folder(1)), g_root + "/data/sub/");
    EXPECT_EQ(search_folder(2), nullptr);
    EXPECT_EQ(search_folder(-1), nullptr);
}

TEST_F(Files, PrioritiesBetweenHomeDataFolderAndArchives) {
    write_file(home + "config", "home config");
    write_file(data + "config", "data config");
    write_file(data + "only_data", "loose data");
    write_file(data + "tracks/t1/desc", "loose desc");
    write_archive(data + "b.saf", {{"shared", "from b"}, {"tracks/t1/desc", "archived desc"}, {"only_b", "b!"}});
    write_archive(data + "a.saf", {{"shared", "from a"}, {"sub//dir/x", "x in a"}});
    build_file_index();

    struct Case {
        const char* name;
        const char* expect;
    } cases[] = {
        {"@config", "home config"},          // home beats the data folder
        {"@only_data", "loose data"},        // the data folder when home lacks it
        {"@tracks/t1/desc", "loose desc"},   // loose beats archive
        {"@shared", "from a"},               // archives read in sorted name order
        {"@only_b", "b!"},
        {"@sub/dir/x", "x in a"},            // runs of "/" in a header name are one
        {"@missing", "<none>"},
    };
    for (const Case& c : cases) EXPECT_EQ(read_data(c.name), c.expect) << c.name;
    EXPECT_TRUE(data_exists("@only_b"));
    EXPECT_TRUE(data_exists("shared"));
    EXPECT_FALSE(data_exists("@missing"));
}

TEST_F(Files, FileListIsSortedAndDistinctIgnoringCase) {
    write_file(home + "Beta", "1");
    write_file(data + "beta", "2");
    write_file(data + "alpha/x", "3");
    write_archive(data + "z.saf", {{"ALPHA/X", "4"}, {"gamma", "5"}});
    const char* const* list = build_file_index();
    EXPECT_EQ(build_file_index(), list);  // built once
    std::vector<std::string> names;
    for (int i = 0; list[i]; i++) names.push_back(list[i]);
    // "Beta" comes from the home folder (lowest priority); "alpha/x" is the
    // loose file, which has a lower priority than the archive member.
    std::vector<std::string> expect = {"alpha/x", "Beta", "gamma", "z.saf"};
    EXPECT_EQ(names, expect);
    EXPECT_EQ(file_index_size(), 6);
    char buf[300];
    bool described = false;
    for (int i = 0; i < file_index_size(); i++) {
        describe_index_entry(i, buf, sizeof buf);
        if (std::string(buf) == "gamma -> " + data + "z.saf") described = true;
    }
    EXPECT_TRUE(described);
    describe_index_entry(0, buf, 12);  // both parts keep a share of a short buffer
    EXPECT_EQ(std::string(buf), "alp -> " + data.substr(0, 3));
}

TEST_F(Files, IndexFollowsFolderLinksButNotCycles) {
    write_file(data + "tracks/a", "a");
    write_file(g_root + "/elsewhere/f", "f");
    ASSERT_EQ(symlink("..", (data + "tracks/loop").c_str()), 0);
    ASSERT_EQ(symlink((g_root + "/elsewhere").c_str(), (data + "linked").c_str()), 0);
    const char* const* list = build_file_index();
    std::vector<std::string> names;
    for (int i = 0; list[i]; i++) names.push_back(list[i]);
    std::vector<std::string> expect = {"linked/f", "tracks/a"};
    EXPECT_EQ(names, expect);
}

TEST_F(Files, GzipMembersAndVariants) {
    std::string big = sample_text(200000);  // several input and output buffers
    write_archive(data + "a.saf", {{"early.gz", gzip_bytes("early gz")}, {"huge.gz", gzip_bytes(big)},
                                   {"after_huge", "next member"}});
    write_archive(data + "b.saf", {{"both", "plain both"}, {"both.gz", gzip_bytes("gz both")}, {"early", "plain"}});
    write_file(data + "loose.txt.gz", gzip_bytes("loose gz", 0x1E));  // extra, name, comment, header CRC
    write_file(data + "bad.gz", std::string("\x1f\x8b\x07\x00", 4) + std::string(20, 'x'));
    build_file_index();
    struct Case {
        std::string name;
        std::string expect;
    } cases[] = {
        {"@both", "plain both"},      // same archive: the plain candidate comes first
        {"@early", "early gz"},       // the .gz member's archive was read earlier
        {"@huge", big},               // limited to its member, the next one not read
        {"@loose.txt", "loose gz"},
        {"@bad", "<none>"},           // method 7 is not deflate
        {data + "loose.txt", "loose gz"},  // plain paths try the variants too
    };
    for (const Case& c : cases) EXPECT_EQ(read_data(c.name.c_str()), c.expect) << c.name;

    DataFile* f = data_open("@early", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(data_seek(f, 0));  // no seeking in compressed data
    data_close(f);
}

TEST_F(Files, GzipHeaderFlagsAreParsed) {
    for (int flags : {0x00, 0x02, 0x04, 0x08, 0x10, 0x1E}) {
        write_file(data + "f.gz", gzip_bytes("payload", flags));
        EXPECT_EQ(read_data("@f"), "payload") << flags;
    }
    for (int flags : {0x20, 0x80}) {  // reserved bits
        write_file(data + "f.gz", gzip_bytes("payload", flags));
        EXPECT_EQ(read_data("@f"), "<none>") << flags;
    }
}

TEST_F(Files, MalformedArchivesAddNothing) {
    struct Case {
        const char* what;
        std::string archive;
    } cases[] = {
        {"no end line", "3 aaa\nxyz"},
        {"last line not -", "3 aaa\n+\nxyz"},
        {"line without newline", "3 aaa"},
        {"size unreadable", "x aaa\n-\nxyz"},
        {"line too long", "3 " + std::string(1021, 'a') + "\n-\nxyz"},
        {"negative size", "-3 aaa\n3 bbb\n-\nxyz"},
        {"no name", "3\n-\nxyz"},
        {"empty name", "3 \n-\nxyz"},
        // A NUL byte would cut the line short when measured as text: the
        // name and every later member's offset would come out wrong.
        {"NUL in a name", with_nul("3 a\0a\n-\nxyz")},
        {"NUL as the name", with_nul("3 \0\n-\nxyz")},
        {"NUL in the end line", with_nul("3 aaa\n-\0\nxyz")},
        // A partial download: the last member ends past the end of the file.
        {"cut short", "3 aaa\n3 bbb\n-\nxyzxy"},
        {"cut short after an empty member", "3 aaa\n0 empty\n4 bbb\n-\nxyz"},
    };
    for (const Case& c : cases) {
        write_file(data + "bad.saf", c.archive);
        write_file(data + "good.saf", "2 ok\n-\nok");
        files_shutdown();
        build_file_index();
        EXPECT_EQ(file_index_size(), 3) << c.what;  // the two archives and "ok"
        EXPECT_EQ(read_data("@ok"), "ok") << c.what;
    }
    // The longest header line allowed (1023 bytes with its "\n") is fine.
    std::string name(1023 - 3, 'n');
    write_file(data + "bad.saf", "3 " + name + "\n-\nabc");
    files_shutdown();
    build_file_index();
    EXPECT_EQ(read_data(("@" + name).c_str()), "abc");
}

TEST_F(Files, LetterCaseIsIgnored) {
    write_archive(data + "pack.saf", {{"Tracks/Hill/Desc", "archived"}});
    write_file(data + "Bikes/YZ250.shp", "loose shape");
    write_file(data + "sounds/Engine.braap.GZ", gzip_bytes("vroom"));
    write_file(home + "Config", "old");
    build_file_index();
    struct Case {
        const char* name;
        const char* expect;
    } cases[] = {
        {"@tracks/hill/desc", "archived"},
        {"@TRACKS/HILL/DESC", "archived"},
        {"@bikes/yz250.SHP", "loose shape"},
        {"@SOUNDS/engine.braap", "vroom"},
        {"@bikes/nothing", "<none>"},
        {"@nofolder/yz250.shp", "<none>"},
    };
    for (const Case& c : cases) EXPECT_EQ(read_data(c.name), c.expect) << c.name;
    EXPECT_TRUE(data_exists("@tracks/HILL/desc"));

    // Writing "@config" replaces "Config" rather than adding a second file.
    DataFile* f = data_open("@config", "wb");
    ASSERT_NE(f, nullptr);
    data_puts(f, "new");
    data_close(f);
    EXPECT_EQ(read_os_file(home + "Config"), "new");
    EXPECT_EQ(access((home + "config").c_str(), F_OK), -1);
}

TEST_F(Files, ScrambledData) {
    std::string text = sample_text(50000);
    write_file(g_root + "/plain.txt", text);
    std::string tool = std::string(KORVAX_TOOLS_DIR) + "/scramble";
    std::string cmd = tool + " '" + g_root + "/plain.txt' '" + data + "tool.txt.scram'";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    EXPECT_NE(read_os_file(data + "tool.txt.scram"), text);
    write_file(data + "both.txt.gz.scram", scrambled(gzip_bytes(text)));
    write_archive(data + "s.saf", {{"member.scram", scrambled("hidden member")}, {"next", "n"}});
    build_file_index();

    EXPECT_EQ(read_data("@tool.txt"), text);
    EXPECT_EQ(read_data("@both.txt"), text);
    EXPECT_EQ(read_data("@member"), "hidden member");
    DataFile* f = data_open("@member", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(data_is_scrambled(f));
    EXPECT_FALSE(data_seek(f, 1));
    data_close(f);
    f = data_open("@next", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(data_is_scrambled(f));
    data_close(f);
}

TEST_F(Files, SeekStaysInsideItsMember) {
    write_archive(data + "m.saf", {{"first", "0123456789"}, {"second", "abcdef"}});
    write_file(data + "loose", "ABCDEFGH");
    build_file_index();
    DataFile* f = data_open("@first", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(data_getc(f), '0');
    data_ungetc(f, 'Q');
    ASSERT_TRUE(data_seek(f, 7));  // drops the pushed-back character
    char buf[16] = {};
    EXPECT_EQ(data_read(f, buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "789");
    EXPECT_TRUE(data_seek(f, 9));
    EXPECT_FALSE(data_seek(f, 10));  // the member's size
    EXPECT_FALSE(data_seek(f, -1));
    data_close(f);
    f = data_open("@loose", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(data_seek(f, 4));
    EXPECT_EQ(data_getc(f), 'E');
    data_close(f);
}

TEST_F(Files, CharacterAndLineReading) {
    write_file(data + "t", "  \tab\nline two\nx");
    DataFile* f = data_open("@t", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(data_skip_space(f), 3);
    EXPECT_EQ(data_peek(f), 'a');
    EXPECT_EQ(data_getc(f), 'a');
    char line[64];
    ASSERT_NE(data_gets(f, line, sizeof line), nullptr);
    EXPECT_STREQ(line, "b\n");
    ASSERT_NE(data_gets(f, line, 5), nullptr);  // stops at size - 1 characters
    EXPECT_STREQ(line, "line");
    ASSERT_NE(data_gets(f, line, sizeof line), nullptr);
    EXPECT_STREQ(line, " two\n");
    ASSERT_NE(data_gets(f, line, sizeof line), nullptr);
    EXPECT_STREQ(line, "x");
    EXPECT_EQ(data_gets(f, line, sizeof line), nullptr);
    EXPECT_EQ(data_getc(f), -1);
    EXPECT_EQ(data_skip_space(f), -1);
    data_close(f);
}

// data_scanf must agree with the C library on the same text: the return
// value, every byte it stores and what it leaves unread.
TEST_F(Files, ScanfAgreesWithTheCLibrary) {
    struct Case {
        const char* format;
        const char* input;
    } cases[] = {
        {"%d", "  42 rest"},
        {"%d%n", "-17x"},
        {"%i %i %i", "0x1F 017 -9"},
        {"%i%s", "08"},
        {"%i", "-0x"},
        {"%o %x %X", "777 ff 0XAB"},
        {"%2x%x", "0x12"},
        {"%3d%d", "12345"},
        {"%1d", "-12"},
        {"%hd %hhd %hu", "70000 300 -1"},
        {"%ld %lld %qd", "-9000000000 123456789012 -5"},
        {"%u %lu", "-1 -1"},
        {"%d", "123456789012345678901234567890"},
        {"%f %f %f", "1.5 -2e3 .25"},
        {"%lf %le", "1e-300 -0.1"},
        {"%f%s", "1e+x"},
        {"%f%s", "1.5e"},
        {"%f%s", ".x"},
        {"%f%s", "-.e5"},
        {"%3f%s", "1.5e5"},
        {"%f %f %f", "inf nan -Infinity"},
        {"%f%s", "infx"},
        {"%lf", "0x1.8p1"},
        {"%g %E %a", "1 2 3"},
        {"%s %s", "hello  world"},
        {"%3s%s", "abcdef"},
        {"%c%c%c", " ab"},
        {"%5c", "abc"},
        {"%3c%n", "abcdef"},
        {"%[abc]%s", "abcabx"},
        {"%[^\n]%n", "line one\nline two"},
        {"%[]a-c]%s", "]ab-cd"},
        {"%[a-]%s", "a-b"},
        {"%5[a-z]%d", "abcdefgh5"},
        {"%[a]%s", "xyz"},
        {"%*d %d", "1 2"},
        {"%*s %*c%c", "skip  xy"},
        {"%d%%%d", "5% 6"},
        {"%d %% %d", "5 x 6"},
        {"%d , %d", "3  ,4"},
        {"x%d", "y5"},
        {"x%d", "x5"},
        {"%d", ""},
        {"%d", "   "},
        {" ", "  "},
        {"%d", "abc"},
        {"%d", "+"},
        {"%*d %d", "5"},
        {"%d %s", "7"},
        {"%[a]", ""},
        {"%c", ""},
        {"%n%d", "12"},
        {"%hhn%d%ln", "  3"},
        {"[ %f %f ] %f %f %f %1023s ", "[ 1 2 ] 3 4 5 tex.png\n"},
        {"%d:%d:%d", "1:2"},
    };
    for (const Case& c : cases) {
        write_file(data + "scan", c.input);
        alignas(16) char mine[6][1104], libc[6][1104];  // count and size fit every format below
        memset(mine, 0x5A, sizeof mine);
        memset(libc, 0x5A, sizeof libc);
        DataFile* f = data_open("@scan", "rb");
        ASSERT_NE(f, nullptr);
        int got = data_scanf(f, c.format, mine[0], mine[1], mine[2], mine[3], mine[4], mine[5]);
        std::string rest;
        for (int ch; (ch = data_getc(f)) >= 0;) rest += (char)ch;
        data_close(f);
        int expect = sscanf(c.input, c.format, libc[0], libc[1], libc[2], libc[3], libc[4], libc[5]);
        FILE* fp = fmemopen((void*)c.input, strlen(c.input), "r");
        std::string libc_rest;
        if (fp) {
            alignas(16) char dummy[6][1104];
            (void)fscanf(fp, c.format, dummy[0], dummy[1], dummy[2], dummy[3], dummy[4], dummy[5]);
            for (int ch; (ch = fgetc(fp)) != EOF;) libc_rest += (char)ch;
            fclose(fp);
        }
        SCOPED_TRACE(std::string("format \"") + c.format + "\" input \"" + c.input + "\"");
        EXPECT_EQ(got, expect);
        EXPECT_EQ(memcmp(mine, libc, sizeof mine), 0);
        EXPECT_EQ(rest, libc_rest);
    }
}

// Long doubles are compared by value: their padding bytes are unspecified.
TEST_F(Files, ScanfLongDouble) {
    write_file(data + "ld", "3.25 -1e-4000");
    DataFile* f = data_open("@ld", "rb");
    ASSERT_NE(f, nullptr);
    long double a = 0, b = 0;
    EXPECT_EQ(data_scanf(f, "%Lf %Lf", &a, &b), 2);
    EXPECT_EQ(a, 3.25L);
    EXPECT_EQ(b, strtold("-1e-4000", nullptr));  // beyond double's range
    EXPECT_NE(b, 0.0L);
    data_close(f);
}

TEST_F(Files, SkipCommentsAndReadInt) {
    struct Case {
        const char* input;
        int first, second;
    } cases[] = {
        {"# heading\n  # indented\n\n42 7", 42, 7},
        {"#\n# after an empty comment\n5\n# between\n6", 5, 6},
        {"  -12\t+3", -12, 3},
        {"# only comments\n", INT_MIN, INT_MIN},
        {"9 x", 9, INT_MIN},
    };
    for (const Case& c : cases) {
        write_file(data + "c", c.input);
        DataFile* f = data_open("@c", "rb");
        ASSERT_NE(f, nullptr);
        data_skip_comments(f);
        EXPECT_EQ(data_read_int(f), c.first) << c.input;
        data_skip_comments(f);
        EXPECT_EQ(data_read_int(f), c.second) << c.input;
        data_close(f);
    }
}

TEST_F(Files, FileToStringLimit) {
    std::string almost(16777215, 'k');
    write_file(data + "almost", almost);
    write_file(data + "full", almost + "k");
    char* text = file_to_string("@almost");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(strlen(text), 16777215u);
    qz_free(text);
    EXPECT_EQ(file_to_string("@full"), nullptr);
    EXPECT_EQ(file_to_string("@absent"), nullptr);
    write_file(data + "small.gz", gzip_bytes("small text"));
    text = file_to_string("@small");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "small text");
    qz_free(text);
}

TEST_F(Files, WritingCreatesFoldersInHome) {
    DataFile* f = data_open("@setups/yz/one.txt", "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(data_putc(f, 'A'), 'A');
    EXPECT_GE(data_puts(f, "bc"), 0);
    EXPECT_EQ(data_write(f, "de", 2), 2);
    EXPECT_EQ(data_printf(f, " %d %s\n", 12, "x"), 6);
    data_flush(f);
    data_close(f);
    EXPECT_EQ(read_os_file(home + "setups/yz/one.txt"), "Abcde 12 x\n");
    f = data_open("@setups/yz/one.txt", "ab");
    ASSERT_NE(f, nullptr);
    data_puts(f, "more");
    data_close(f);
    EXPECT_EQ(read_data("@setups/yz/one.txt"), "Abcde 12 x\nmore");
    // A plain path gets its folders too; a read handle refuses writes.
    f = data_open((g_root + "/plain/a/b.txt").c_str(), "w");
    ASSERT_NE(f, nullptr);
    data_close(f);
    EXPECT_EQ(access((g_root + "/plain/a/b.txt").c_str(), F_OK), 0);
    f = data_open("@setups/yz/one.txt", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(data_putc(f, 'x'), -1);
    EXPECT_EQ(data_write(f, "x", 1), 0);
    data_close(f);
}

TEST_F(Files, RenameReplacesTheTarget) {
    write_file(home + "config", "old");
    write_file(home + "config.new", "new");
    EXPECT_TRUE(data_rename("@config.new", "@config"));
    EXPECT_EQ(read_os_file(home + "config"), "new");
    EXPECT_EQ(access((home + "config.new").c_str(), F_OK), -1);
    // A failed rename leaves the target alone.
    EXPECT_FALSE(data_rename("@no_such_file", "@config"));
    EXPECT_EQ(read_os_file(home + "config"), "new");
    write_file(g_root + "/p1", "plain");
    EXPECT_TRUE(data_rename((g_root + "/p1").c_str(), (g_root + "/p2").c_str()));
    EXPECT_EQ(read_os_file(g_root + "/p2"), "plain");
}

// A save replaces its target only when committed, and only when every byte
// was written; until then, and after any failure, the old file is whole.
TEST_F(Files, SavesReplaceTheirTargetWholeOrNotAtAll) {
    write_file(home + "saves/a.txt", "old a");
    write_file(home + "saves/b.txt", "old b");
    DataFile* f = data_save_open("@saves/a.txt");
    ASSERT_NE(f, nullptr);
    EXPECT_GT(data_printf(f, "new %s", "a"), 0);
    EXPECT_EQ(read_os_file(home + "saves/a.txt"), "old a");  // a kill here loses nothing
    EXPECT_TRUE(data_save_commit(f));
    EXPECT_EQ(read_os_file(home + "saves/a.txt"), "new a");
    EXPECT_EQ(access((home + "saves/a.txt.new").c_str(), F_OK), -1);

    // Closed without a commit: abandoned.
    f = data_save_open("@saves/a.txt");
    data_puts(f, "half");
    data_close(f);
    EXPECT_EQ(read_os_file(home + "saves/a.txt"), "new a");
    EXPECT_EQ(access((home + "saves/a.txt.new").c_str(), F_OK), -1);

    // Two files that belong together: the second runs out of room, so
    // neither is replaced.
    DataFile* pair[2] = {data_save_open("@saves/a.txt"), data_save_open("@saves/b.txt")};
    data_puts(pair[0], "pair a");
    {
        FullDisk disk(4096);
        std::string big(10000, 'x');
        data_write(pair[1], big.data(), (int)big.size());
        EXPECT_FALSE(data_save_commit_all(pair, 2));
    }
    EXPECT_EQ(read_os_file(home + "saves/a.txt"), "new a");
    EXPECT_EQ(read_os_file(home + "saves/b.txt"), "old b");
    for (const char* left : {"saves/a.txt.new", "saves/b.txt.new"})
        EXPECT_EQ(access((home + left).c_str(), F_OK), -1) << left;

    // Whole buffers, to data names (created with their folders) and paths.
    EXPECT_TRUE(data_save_bytes("@saves/new/c.txt", "c", 1));
    EXPECT_EQ(read_os_file(home + "saves/new/c.txt"), "c");
    EXPECT_TRUE(data_save_bytes((g_root + "/plain.txt").c_str(), "p", 1));
    EXPECT_EQ(read_os_file(g_root + "/plain.txt"), "p");
    // A folder where the file should go can never be replaced.
    make_folders((g_root + "/folder/").c_str());
    EXPECT_EQ(data_save_open((g_root + "/folder").c_str()), nullptr);
}

// A home folder that cannot be written (here a file stands in its place)
// means no saves: nothing lands in the data folder, where it would stand
// in for the shipped file for every user of the install.
TEST_F(Files, SavesGoToTheHomeFolderOnly) {
    write_file(g_root + "/xdg/Korvax", "not a folder");
    write_file(data + "t/lines_novice", "shipped lines");
    files_shutdown();
    char why[200];
    EXPECT_FALSE(home_writable(why, sizeof why));
    EXPECT_STRNE(why, "");
    struct Case {
        const char* name;
        bool (*save)(const char* name);
    } cases[] = {
        {"@config", [](const char* n) { return data_save_bytes(n, "x", 1); }},
        {"@t/lines_novice", [](const char* n) { return data_save_bytes(n, "x", 1); }},
        {"@t/lines_novice", [](const char* n) { return data_save_copy("@t/lines_novice", n); }},
        {"@results.txt", [](const char* n) {
             DataFile* f = data_open(n, "wb");
             data_close(f);
             return f != nullptr;
         }},
        {"@t/lines_novice", [](const char* n) {
             DataFile* f = data_open(n, "r+b");
             data_close(f);
             return f != nullptr;
         }},
    };
    for (const Case& c : cases) EXPECT_FALSE(c.save(c.name)) << c.name;
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::recursive_directory_iterator(data))
        if (e.is_regular_file()) left.push_back(e.path().string().substr(data.size()));
    EXPECT_EQ(left, std::vector<std::string>{"t/lines_novice"});
    EXPECT_EQ(read_os_file(data + "t/lines_novice"), "shipped lines");

    // A home that can be written takes them.
    remove((g_root + "/xdg/Korvax").c_str());
    files_shutdown();
    EXPECT_TRUE(home_writable(why, sizeof why));
    EXPECT_TRUE(data_save_bytes("@config", "x", 1));
    EXPECT_EQ(read_os_file(home + "config"), "x");
}

// The temporaries a killed save leaves behind go at the next start; every
// other file stays.
TEST_F(Files, TemporariesOfKilledSavesAreRemovedAtStart) {
    const char* stale[] = {"config.new", "t/lines_novice.new", "demos/deep/x/y.qzdemo.new"};
    const char* kept[] = {"config", "t/lines_novice", "a.newer", "new", "t/.new.txt"};
    for (const char* n : stale) write_file(home + n, "half");
    for (const char* n : kept) write_file(home + n, "whole");
    write_file(data + "shipped.new", "data");
    make_folders((home + "folder.new/").c_str());
    ASSERT_EQ(symlink(data.c_str(), (home + "linked").c_str()), 0);
    EXPECT_EQ(remove_stale_saves(), 3);
    for (const char* n : stale) EXPECT_EQ(access((home + n).c_str(), F_OK), -1) << n;
    for (const char* n : kept) EXPECT_EQ(read_os_file(home + n), "whole") << n;
    EXPECT_EQ(read_os_file(data + "shipped.new"), "data");
    EXPECT_EQ(access((home + "folder.new").c_str(), F_OK), 0);
}

// Data names come from files, settings and peers: one that climbs out of the
// search folders opens nothing, even where such a file exists.
TEST_F(Files, DataNamesStayInsideTheSearchFolders) {
    write_file(g_root + "/outside/secret", "outside");
    write_file(data + "in/..x/file", "inside");
    build_file_index();
    struct Case {
        const char* name;
        bool inside;
    } cases[] = {
        {"@../outside/secret", false},
        {"@in/../../outside/secret", false},
        {"@in/..\\..\\../outside/secret", false},
        {"@..", false},
        {"@/etc/hostname", false},
        {"@in/..x/file", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(data_name_inside(c.name + 1), c.inside) << c.name;
        DataFile* f = data_open(c.name, "rb");
        EXPECT_EQ(f != nullptr, c.inside) << c.name;
        data_close(f);
        if (!c.inside) {
            EXPECT_EQ(data_open(c.name, "wb"), nullptr) << c.name;
            EXPECT_EQ(data_save_open(c.name), nullptr) << c.name;
            EXPECT_FALSE(data_rename("@in/..x/file", c.name)) << c.name;
        }
    }
    EXPECT_EQ(read_os_file(g_root + "/outside/secret"), "outside");
}

TEST_F(Files, FindGameData) {
    std::string archive = sample_text(1048576 + 5000);
    char hex[41];
    digest_to_hex(digest_of(archive.data(), 1048576), hex);  // only the first MiB counts
    write_file(data + "zzzz.saf", archive);
    const char* env_log = getenv("KAPL_LOGFILE");
    std::string saved_log = env_log ? env_log : "";
    unsetenv("KAPL_LOGFILE");
    kapl_log_restart();
    EXPECT_TRUE(find_game_data(hex));
    EXPECT_EQ(access(home.c_str(), F_OK), 0);  // the home folder is created
    kapl_log("after the check\n");
    std::string log = read_os_file(home + "lastlog.txt");  // and the log is kept there
    EXPECT_NE(log.find("after the check"), std::string::npos) << log;
    if (env_log) setenv("KAPL_LOGFILE", saved_log.c_str(), 1);
    kapl_log_restart();
    char other[41];
    digest_to_hex(digest_of(archive.data(), archive.size()), other);
    EXPECT_FALSE(find_game_data(other));
    EXPECT_FALSE(find_game_data("not a digest"));
    write_file(home + "zzzz.saf", "short");
    digest_to_hex(digest_of("short", 5), hex);
    EXPECT_TRUE(find_game_data(hex));
}

// ---------------------------------------------------------------------------
// PNG

TEST_F(Files, PngRoundTrips) {
    struct Case {
        int width, height, channels, bits;
    } cases[] = {{5, 3, 3, 8}, {4, 4, 4, 8}, {7, 2, 1, 8}, {3, 3, 2, 8}, {6, 5, 1, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, " << c.bits << " bits");
        int bytes = c.width * c.height * c.channels * c.bits / 8;
        std::vector<unsigned char> pixels((size_t)bytes);
        for (int i = 0; i < bytes; i++) pixels[(size_t)i] = (unsigned char)(i * 37 + 11);
        ASSERT_TRUE(png_save("@shots/round.png", c.width, c.height, c.channels, c.bits, pixels.data()));
        Image im;
        ASSERT_TRUE(png_load("@shots/round.png", &im));
        EXPECT_EQ(im.width, c.width);
        EXPECT_EQ(im.height, c.height);
        EXPECT_EQ(im.channels, c.channels);
        EXPECT_EQ(im.bits, c.bits);
        EXPECT_EQ(memcmp(im.pixels, pixels.data(), (size_t)bytes), 0);
        image_free(&im);
    }
}

// A PNG chunk: length, type, data and the CRC over type and data.
std::string png_chunk(const char* type, const std::string& data) {
    std::string out;
    uint32_t n = (uint32_t)data.size();
    for (int s = 24; s >= 0; s -= 8) out.push_back((char)(n >> s));
    std::string body = std::string(type, 4) + data;
    uint32_t crc = (uint32_t)crc32(0, (const Bytef*)body.data(), (uInt)body.size());
    out += body;
    for (int s = 24; s >= 0; s -= 8) out.push_back((char)(crc >> s));
    return out;
}

// A PNG whose header claims width x height (8 bits per sample, colour type
// `type`) with one small IDAT: a decoder learns the size before any pixel.
std::string png_claiming(uint32_t width, uint32_t height, int type) {
    std::string ihdr;
    for (uint32_t v : {width, height})
        for (int s = 24; s >= 0; s -= 8) ihdr.push_back((char)(v >> s));
    ihdr += std::string{8, (char)type, 0, 0, 0};
    std::string idat = with_nul("\x78\x9c\x63\x00\x00\x00\x01\x00\x01");  // zlib of one 0 byte
    return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) + png_chunk("IDAT", idat) +
           png_chunk("IEND", "");
}

// Limits the address space of this (child) process to what it uses now plus
// `extra` bytes, so that a huge allocation fails instead of being promised.
// AddressSanitizer needs far more address space than it uses: not there.
void limit_address_space(size_t extra) {
#if !defined(__SANITIZE_ADDRESS__)
    FILE* f = fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (f && fscanf(f, "%lu", &pages) != 1) pages = 0;
    if (f) fclose(f);
    struct rlimit r;
    r.rlim_cur = r.rlim_max = (rlim_t)pages * (rlim_t)sysconf(_SC_PAGESIZE) + extra;
    setrlimit(RLIMIT_AS, &r);
#else
    (void)extra;
#endif
}

// Sizes beyond the limits are refused from the header alone.  A 65536 x 65536
// picture used to make width * height wrap to 0 (a 1-byte pixel buffer under a
// terrain), and other large sizes ran the program out of memory; in a child
// whose address space has 256 MiB to spare, either ends the child with a
// status other than 0.
TEST_F(Files, PngBeyondTheSizeLimitsIsRefusedBeforeAllocating) {
    struct Case {
        uint32_t width, height;
        int type;
    } cases[] = {
        {65536, 65536, 0}, {65535, 65535, 6}, {32768, 65536, 0}, {IMAGE_MAX_SIDE + 1, 1, 2},
        {1, IMAGE_MAX_SIDE + 1, 0}, {8193, 8193, 0}, {IMAGE_MAX_SIDE, IMAGE_MAX_SIDE, 4},
    };
    for (const Case& c : cases) {
        std::string path = g_root + "/big.png";
        write_file(path, png_claiming(c.width, c.height, c.type));
        EXPECT_EXIT(
            {
                limit_address_space(256u << 20);
                Image im;
                bool loaded = png_load(path.c_str(), &im);
                _exit(loaded ? 2 : 0);
            },
            testing::ExitedWithCode(0), "")
            << c.width << " x " << c.height;
    }
    // At the limits pictures load.
    std::vector<unsigned char> line(IMAGE_MAX_SIDE, 7);
    const int sizes[2][2] = {{IMAGE_MAX_SIDE, 1}, {1, IMAGE_MAX_SIDE}};
    for (const auto& wh : sizes) {
        ASSERT_TRUE(png_save("@line.png", wh[0], wh[1], 1, 8, line.data()));
        Image im;
        ASSERT_TRUE(png_load("@line.png", &im)) << wh[0] << " x " << wh[1];
        image_to_grey16(&im);
        EXPECT_EQ(((const uint16_t*)im.pixels)[IMAGE_MAX_SIDE - 1], 7 * 257);
        image_free(&im);
    }
    EXPECT_TRUE(image_size_ok(8192, 8192));
    EXPECT_FALSE(image_size_ok(0, 5));
}

// The first row of a PNG exactly as stored (no transformations).
std::string first_row_as_stored(const std::string& path) {
    FILE* fp = fopen(path.c_str(), "rb");
    if (!fp) return "<missing>";
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, fp);
    png_read_info(png, info);
    std::string row(png_get_rowbytes(png, info), 0);
    png_read_row(png, (png_bytep)&row[0], nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(fp);
    return row;
}

TEST_F(Files, PngBottomUpAndSixteenBitByteOrder) {
    const unsigned char rows[2][3] = {{1, 2, 3}, {4, 5, 6}};  // bottom row first
    ASSERT_TRUE(png_save_bottom_up((g_root + "/flip.png").c_str(), 1, 2, 3, 8, rows));
    Image im;
    ASSERT_TRUE(png_load((g_root + "/flip.png").c_str(), &im));
    EXPECT_EQ(im.pixels[0], 4);
    EXPECT_EQ(im.pixels[3], 1);
    image_free(&im);
    // 16-bit samples are big-endian in the file.
    const uint16_t grey[2] = {0x1234, 0xABCD};
    ASSERT_TRUE(png_save("@g16.png", 2, 1, 1, 16, grey));
    const unsigned char file_order[4] = {0x12, 0x34, 0xAB, 0xCD};
    EXPECT_EQ(first_row_as_stored(home + "g16.png"), std::string((const char*)file_order, 4));
    EXPECT_FALSE(png_save("@bad.png", 2, 1, 3, 16, grey));  // 16 bits only for grey
}

// Writes a 2x1 palette PNG with transparency and a text chunk, as other tools do.
void write_palette_png(const std::string& path) {
    FILE* fp = fopen(path.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, fp);
    png_set_IHDR(png, info, 2, 1, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_color palette[2] = {{10, 20, 30}, {200, 100, 50}};
    png_set_PLTE(png, info, palette, 2);
    png_byte alpha[2] = {0, 255};
    png_set_tRNS(png, info, alpha, 2, nullptr);
    png_text text = {};
    text.compression = PNG_TEXT_COMPRESSION_NONE;
    text.key = (png_charp) "Comment";
    text.text = (png_charp) "[compress] [numberbackground:1,0,0]";
    png_set_text(png, info, &text, 1);
    png_write_info(png, info);
    png_byte row[2] = {1, 0};
    png_write_row(png, row);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    fclose(fp);
}

TEST_F(Files, PngPaletteTransparencyAndText) {
    write_palette_png(data + "pal.png");
    Image im;
    ASSERT_TRUE(png_load("@pal.png", &im));
    EXPECT_EQ(im.channels, 4);
    EXPECT_EQ(im.bits, 8);
    const unsigned char expect[8] = {200, 100, 50, 255, 10, 20, 30, 0};
    EXPECT_EQ(memcmp(im.pixels, expect, 8), 0);
    ASSERT_NE(im.text, nullptr);
    EXPECT_NE(strstr(im.text, "[numberbackground:1,0,0]"), nullptr);
    image_free(&im);

    write_file(data + "not.png", "P6 2 2 255\n");
    EXPECT_FALSE(png_load("@not.png", &im));
    EXPECT_EQ(im.pixels, nullptr);
    std::string whole = read_os_file(data + "pal.png");
    write_file(data + "cut.png", whole.substr(0, whole.size() / 2));
    EXPECT_FALSE(png_load("@cut.png", &im));
    EXPECT_FALSE(png_load("@absent.png", &im));
}

TEST_F(Files, ImageConversions) {
    const unsigned char grey_alpha[4] = {0, 9, 255, 7};
    ASSERT_TRUE(png_save("@ga.png", 2, 1, 2, 8, grey_alpha));
    Image im;
    ASSERT_TRUE(png_load("@ga.png", &im));
    image_to_rgb(&im);
    ASSERT_EQ(im.channels, 4);
    const unsigned char rgba[8] = {0, 0, 0, 9, 255, 255, 255, 7};
    EXPECT_EQ(memcmp(im.pixels, rgba, 8), 0);
    image_to_grey16(&im);
    ASSERT_EQ(im.bits, 16);
    const uint16_t* g = (const uint16_t*)im.pixels;
    EXPECT_EQ(g[0], 0);
    EXPECT_EQ(g[1], 65535);  // the byte repeated
    image_free(&im);
}

}  // namespace
