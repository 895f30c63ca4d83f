/*
 * process_threads.cpp - counting the threads of the test's process.
 */
#include "process_threads.h"

#include <dirent.h>

namespace tarv_test {

int thread_count() {
    DIR *d = opendir("/proc/self/task");
    if (!d) return -1;
    int n = 0;
    while (struct dirent *e = readdir(d))
        if (e->d_name[0] != '.') n++;
    closedir(d);
    return n;
}

} // namespace tarv_test
