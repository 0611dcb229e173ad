"""What the benchmarks read of a running program from /proc: its processes (the program and
its web processes share one process group), their memory, descriptors, CPU ticks and
context switches, in total and by thread. Used by bench/soak and bench/idle-cpu."""
import os

CLK_TCK = os.sysconf("SC_CLK_TCK")


def group_pids(leader):
    """The program and its web processes: its process group (the program is started as a
    session leader, and WebKit's helpers stay in its group)."""
    pids = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            if os.getpgid(int(name)) == leader:
                pids.append(int(name))
        except (ProcessLookupError, PermissionError):
            continue
    return pids


def pss_kib(pid, fields=("Pss:",)):
    """The process's PSS in KiB, or the sum of the smaps_rollup lines named in `fields`."""
    total = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith(fields):
                    total += int(line.split()[1])
    except OSError:
        pass
    return total


# The anonymous and shared-memory part of PSS: what the processes allocate themselves. The
# file-backed rest (mostly WebKit's libraries) is divided among every process that maps the
# same files, so it swings whenever another WebKit program runs on the machine; this part
# does not, and a leak shows in it.
OWN_MEMORY = ("Pss_Anon:", "Pss_Shmem:")


def stat_ticks(path):
    """The name and the CPU ticks (user + system) of a /proc stat file, or None when it is gone."""
    try:
        with open(path) as f:
            stat = f.read()
        fields = stat.rsplit(")", 1)[1].split()
        return stat[stat.index("(") + 1:stat.rindex(")")], int(fields[11]) + int(fields[12])
    except (OSError, IndexError, ValueError):
        return None


def status_fields(path, keys):
    """The named whole-number lines of a /proc status file ({key: value}), or None when it is gone."""
    out = {}
    try:
        with open(path) as f:
            for line in f:
                key, _, value = line.partition(":")
                if key in keys:
                    out[key] = int(value.split()[0])
    except (OSError, IndexError, ValueError):
        return None
    return out


def cpu_ticks(pid):
    found = stat_ticks(f"/proc/{pid}/stat")
    return found[1] if found else 0


def process_name(pid):
    found = stat_ticks(f"/proc/{pid}/stat")
    return found[0] if found else ""


def thread_ticks(pid, kind):
    """CPU ticks of each thread of a process, keyed by (process kind, thread id, name)."""
    return {key: sample[0] for key, sample in thread_samples(pid, kind).items()}


SWITCHES = ("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")


def run_seconds(path, ticks):
    """The CPU time a thread has run, in seconds, from its schedstat file (nanoseconds), or
    from its ticks where the kernel keeps no such file. Ticks come in whole hundredths of a
    second: over a couple of minutes that is most of what an idle thread runs."""
    try:
        with open(path) as f:
            return int(f.read().split()[0]) / 1e9
    except (OSError, IndexError, ValueError):
        return ticks / CLK_TCK


def thread_samples(pid, kind):
    """(CPU ticks, context switches, CPU seconds) of each thread of a process, keyed by
    (process kind, thread id, name). A thread's switches count how often it ran again after
    waiting or being put aside: its wake-ups, near enough."""
    out = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return out
    for tid in tids:
        found = stat_ticks(f"/proc/{pid}/task/{tid}/stat")
        switches = status_fields(f"/proc/{pid}/task/{tid}/status", SWITCHES)
        if found and switches is not None:
            seconds = run_seconds(f"/proc/{pid}/task/{tid}/schedstat", found[1])
            out[(kind, tid, found[0])] = (found[1], sum(switches.values()), seconds)
    return out


def fd_count(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return 0


def threads(pid):
    found = status_fields(f"/proc/{pid}/status", ("Threads",))
    return found.get("Threads", 0) if found else 0
