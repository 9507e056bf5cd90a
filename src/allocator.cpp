// Settings of the programs' memory allocator, jemalloc, which reads this
// variable when it starts. The heap gets transparent huge pages: the
// program fills large row caches and builds a message tree per message, and
// with small pages every first touch of fresh memory costs a page fault;
// 2 MiB pages make those 512 times fewer.
extern "C" {
extern const char* malloc_conf;
const char* malloc_conf = "thp:always,metadata_thp:always";
}
