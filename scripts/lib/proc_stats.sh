# shellcheck shell=bash
# What the measuring scripts read about a running process from /proc. Source this file, then:
#   cpu_ticks PID   utime + stime of all its threads, in clock ticks
#   cpu_ns PID      time on a CPU of all its threads in nanoseconds, from the scheduler's count
#   switches PID    voluntary context switches of all its threads (its wake-ups)
#   status_kb PID KEY   a value in kB from /proc/PID/status (VmRSS, VmHWM, Threads)
#   now_ns          the wall clock in nanoseconds

# The command name may hold blanks, so the fields are counted after its closing parenthesis.
cpu_ticks() {
    local stat rest
    stat=$(<"/proc/$1/stat")
    rest=${stat##*) }
    read -r -a fields <<<"$rest"
    echo $((fields[11] + fields[12]))
}

cpu_ns() {
    local total=0 run _
    for f in /proc/"$1"/task/*/schedstat; do
        read -r run _ <"$f" && total=$((total + run))
    done
    echo "$total"
}

switches() {
    local total=0 v
    for f in /proc/"$1"/task/*/status; do
        v=$(awk '/^voluntary_ctxt_switches/ {print $2}' "$f")
        total=$((total + ${v:-0}))
    done
    echo "$total"
}

status_kb() { awk -v key="$2:" '$1 == key {print $2}' "/proc/$1/status"; }

now_ns() { date +%s%N; }
