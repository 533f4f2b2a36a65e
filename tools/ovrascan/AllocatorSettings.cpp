// The settings jemalloc reads from the executable when ovrascan is linked with it
// (tools/ovrascan/CMakeLists.txt). A scan touches megabytes of fresh memory: the
// records of every object, and a report that is handed over several times, each a
// new buffer of several bytes per character. On small pages that is thousands of
// page faults, and under a hypervisor each one costs as much as a system call;
// backed by huge pages it is a few hundred. MALLOC_CONF still overrides these.
extern "C" {
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): the name and form jemalloc looks for
const char* malloc_conf = "thp:always,metadata_thp:always";
}
