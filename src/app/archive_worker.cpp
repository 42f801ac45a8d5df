// korvel-archive-worker: one extraction of an untrusted archive, run by
// korvel as a child process under resource limits (see archive/worker.h).

#include "archive/worker.h"

int main(int argc, char** argv)
{
    return korvel::archive::run_archive_worker(argc, argv);
}
