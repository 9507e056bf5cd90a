// Settings of the programs' memory allocator, jemalloc, which reads this
// variable when it starts. The heap stays on ordinary pages: huge pages once
// saved page faults while whole tables were held in memory, but with
// messages streamed they saved no measurable time and raised the peak
// resident memory of an export by 10 to 30 MB, since a huge page counts
// whole as soon as any of it is touched.
extern "C" {
extern const char* malloc_conf;
const char* malloc_conf = "thp:default,metadata_thp:disabled";
}
