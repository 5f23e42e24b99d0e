#!/usr/bin/env bash
# The image on the emulated board from reset to the recovery loop, bounded
# to two simulated minutes, its links wired to float-sim's served instrument
# models. Then: the console and the event log against a host run's of the
# same firmware, the CTD samples with their values, the card with mtools and fsck.fat, and the
# stack and heap watermarks against their reserves.
#   run-emulated.sh IMAGE WORKDIR FLOAT_SIM [RUN_MS]
set -uo pipefail
elf=$(realpath "$1")
work=$2
float_sim=$3
run_ms=${4:-120000}  # whole seconds: the host run's length is given in them
here=$(cd "$(dirname "$0")" && pwd)
export PATH=$PATH:/usr/sbin:/sbin
fail() { echo "FAIL: $*"; exit 1; }
. "$here/need.sh"
need qemu-system-arm timeout python3 mkfs.fat mcopy mdir mtype fsck.fat
[ -x "$float_sim" ] || fail "float-sim not found at '$float_sim' (configure with -DFLOAT_SIM=...)"
# The help is read whole: grep -q on a pipe would end it early, and the
# writer's SIGPIPE would then fail the pipeline.
help=$("$float_sim" --help 2>&1)
[[ $help == *--serve-instruments* ]] || lacking "this float-sim cannot serve the instrument models (--serve-instruments)"

rm -rf "$work" && mkdir -p "$work"
cd "$work"
utc=2021-03-05T14:22:30Z

# The same firmware on the host's simulated board, as long and from the same
# time, for the sequence of lines.
"$float_sim" --card host.img --duration "$((run_ms / 1000))s" --utc "$utc" --events host-events.jsonl \
  > host-console.txt 2>/dev/null || fail "host run"

# The card: a fresh FAT32 volume with the host card's configuration file.
mkfs.fat -F 32 -S 512 -s 1 -C card.img 65536 >/dev/null || fail "mkfs.fat"
mcopy -i host.img ::/config.txt config.txt && mcopy -i card.img config.txt ::/config.txt || fail "mcopy"

# The instrument models, served on sockets in real time. The board's time
# runs far ahead of it (idle time is skipped), so the receiver answers at
# once: its first byte must come within the 1.5 s of board time after which
# the firmware asks again. The server's event log takes the links' lines and,
# from its console socket, the emulated board's console.
"$float_sim" --serve-instruments --serve-on "unix:$work" --utc "$utc" --gnss-latency 0 \
  --events events.jsonl 2> server.err &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null' EXIT
for _ in $(seq 100); do
  grep -q "gnss on" server.err && grep -q "ctd on" server.err && grep -q "console on" server.err && break
  sleep 0.1
done
gnss=$(sed -n 's/^float-sim: gnss on //p' server.err)
ctd=$(sed -n 's/^float-sim: ctd on //p' server.err)
con=$(sed -n 's/^float-sim: console on //p' server.err)
[ -S "$gnss" ] && [ -S "$ctd" ] && [ -S "$con" ] || { cat server.err; fail "the instrument server did not come up"; }

# UART0 is unused, UART1 is the GNSS link, UART2 the CTD link. One
# instruction every 16 ns (about the board's 64 MHz); idle time is skipped.
start=$(date +%s)
timeout 150 qemu-system-arm -M mps2-an500 -nographic -monitor none \
  -icount shift=4,sleep=off \
  -chardev socket,id=gnss,path="$gnss" -chardev socket,id=ctd,path="$ctd" \
  -serial null -serial chardev:gnss -serial chardev:ctd \
  -semihosting-config enable=on,target=native,arg=float-m7,arg=card=card.img,arg=run-ms=$run_ms \
  -kernel "$elf" 2> board.txt | tee console.txt | python3 "$here/to_socket.py" "$con"
statuses=("${PIPESTATUS[@]}")
status=${statuses[0]}
forwarded=${statuses[2]}
echo "emulated run: status $status after $(( $(date +%s) - start )) s of wall time"
cat board.txt
[ "$status" -eq 0 ] || fail "the emulator ended with status $status"
[ "$forwarded" -eq 0 ] || fail "the console did not reach the instrument server"
# The server has read the console to its end once it sees the client leave;
# then it completes its event log as it stops.
for _ in $(seq 100); do
  grep -q "console client left" server.err && break
  sleep 0.1
done
kill $server && wait $server
server_status=$?
trap - EXIT
[ "$server_status" -eq 0 ] || { cat server.err; fail "the instrument server ended with status $server_status"; }
grep -q "^board: run ended at" board.txt || fail "the run did not reach its limit"

python3 "$here/compare_console.py" host-console.txt console.txt host-events.jsonl events.jsonl \
  || fail "console or events differ from the host run's"

# The card: the log directory, the log file with its header and records.
listing=$(mdir -b -i card.img ::/) || fail "mdir cannot read the card"
dir=$(grep -m 1 -E '/20[0-9]{2}[A-Z][a-z]{2}[0-9]{2}T[0-9]{6}/?$' <<<"$listing")
[ -n "$dir" ] || { mdir -/ -i card.img ::/; fail "no log directory on the card"; }
dir=${dir%/}
mtype -i card.img "$dir/MXQ001.000" > log.txt || fail "no log file $dir/MXQ001.000"
grep -q $'^\$stmch\t.*\tInitPlatform\t' log.txt || fail "no InitPlatform exit record in the log"
grep -q $'^\$stmch\t.*\tRecovery\t' log.txt || fail "no Recovery entry record in the log"
fsck.fat -n card.img > fsck.txt 2>&1 || { cat fsck.txt; fail "fsck.fat finds faults on the card"; }

# Watermarks against the reserves: each within its reservation with a
# quarter to spare.
read -r stack stack_res heap heap_res < <(sed -n \
  's/.*stack \([0-9]*\) of \([0-9]*\) bytes; heap \([0-9]*\) of \([0-9]*\) bytes.*/\1 \2 \3 \4/p' board.txt)
[ -n "$stack" ] || fail "no watermarks reported"
[ "$stack" -gt 0 ] && [ "$stack" -le $((stack_res * 3 / 4)) ] || fail "stack high-water mark $stack of $stack_res"
[ "$heap" -gt 0 ] && [ "$heap" -le $((heap_res * 3 / 4)) ] || fail "heap high-water mark $heap of $heap_res"
echo "PASS"
