// File layer figures: building the file index over 20,000 loose files and a
// 5,000-member archive, and looking up one data name in it.
#include <benchmark/benchmark.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "files/datafile.h"
#include "files/saf.h"

// Builds a throwaway data tree under /tmp, with 20,000 loose files and a 5,000-member archive,
// points QZ_HOME and XDG_DATA_HOME at it, then times indexing it and looking names up. main builds
// the tree before any benchmark runs, so both see the same files, and afterwards shuts the file
// layer down and deletes the tree; root keeps its path for that cleanup.
static std::string root;

// Called by nftw for every entry; with FTW_DEPTH a folder's contents come before the folder, so
// remove can delete the emptied folder.
static int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

static void write_file(const std::string& path, const char* text) {
    make_folders(path.c_str());
    FILE* fp = fopen(path.c_str(), "wb");
    if (!fp) return;
    fputs(text, fp);
    fclose(fp);
}

// 200 track-like folders of 100 files each, and one archive of 5,000 members.
static bool make_fixture() {
    char tmpl[] = "/tmp/korvax-bench-files-XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    root = tmpl;
    std::string data = root + "/data/";
    for (int d = 0; d < 200; d++)
        for (int f = 0; f < 100; f++) {
            char name[128];
            snprintf(name, sizeof name, "tracks/track%03d/file%03d.txt", d, f);
            write_file(data + name, "x");
        }
    std::string member = root + "/member";
    write_file(member, "member data\n");
    std::vector<std::string> names;
    // Every member takes its data from the one source file; names spread over 50 folders by i %
    // 50, so i = 1207 becomes set07/Part1207.km.
    for (int i = 0; i < 5000; i++) {
        char name[128];
        snprintf(name, sizeof name, "models/set%02d/Part%04d.km", i % 50, i);
        names.push_back(name);
    }
    std::vector<const char*> name_ptrs, sources;
    for (const std::string& n : names) {
        name_ptrs.push_back(n.c_str());
        sources.push_back(member.c_str());
    }
    if (!write_saf_archive((data + "models.saf").c_str(), name_ptrs.data(), sources.data(), 5000)) return false;
    setenv("QZ_HOME", (root + "/data").c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/xdg").c_str(), 1);
    return true;
}

static void BM_BuildFileIndex(benchmark::State& state) {
    for (auto _ : state) {
        // Shutting down first makes each iteration index from scratch instead of reusing the last
        // index.
        files_shutdown();
        benchmark::DoNotOptimize(build_file_index());
    }
    state.counters["entries"] = file_index_size();
}
BENCHMARK(BM_BuildFileIndex)->Unit(benchmark::kMillisecond)->Iterations(10);

static void BM_LookupDataName(benchmark::State& state) {
    build_file_index();
    // The names cycle through a loose file, a name differing only in case from archive member
    // 1207, a missing file, and the last member.
    const char* names[4] = {"@tracks/track123/file045.txt", "@MODELS/set07/part1207.km", "@tracks/track199/nothing",
                            "@models/set49/Part4999.km"};
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(data_exists(names[i & 3]));
        i++;
    }
}
BENCHMARK(BM_LookupDataName)->Unit(benchmark::kNanosecond);

int main(int argc, char** argv) {
    if (!make_fixture()) {
        fprintf(stderr, "bench_files: can't build the fixture\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    files_shutdown();
    nftw(root.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    return 0;
}
