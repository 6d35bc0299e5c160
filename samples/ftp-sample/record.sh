#!/usr/bin/env bash
# Records ftp-sample.pcap: a real FTP server (vsftpd) and a real client (curl)
# from Debian's packages talking over 127.0.0.1, captured with tcpdump on lo.
# Writes ftp-sample.pcap and files.sha256 (the SHA-256 of every file served or
# uploaded) into this folder.
#
# Needs: vsftpd curl tcpdump (apt-get install -y vsftpd curl tcpdump); run as
# root, or as any user that tcpdump may capture as. vsftpd itself runs as an
# unprivileged user that holds only the right to bind ports below 1024, since
# the decoder's bindings are the real FTP ports 20 and 21.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# A fixed folder: the server names it in its PWD replies.
work=/tmp/ovahost-ftp-sample
rm -rf "$work"
mkdir -m 755 "$work"
server_pid=""
capture_pid=""
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    [ -n "$capture_pid" ] && kill "$capture_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

for tool in vsftpd curl tcpdump ss setpriv; do
    command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] ||
        { echo "record.sh: $tool is missing (apt-get install -y $tool)" >&2; exit 1; }
done

# The server's files: the anonymous root, writable by the server's user.
root="$work/root"
mkdir -p "$root/incoming"
printf 'A small text file with blanks in its name.\r\n' > "$root/read me.txt"
seq -w 1 100 | tr '\n' ' ' | head -c 600 > "$root/data.bin"
printf 'uploaded over an active data connection\n' > "$work/upload.txt"

run_as=()
server_user=$(id -un)
if [ "$(id -u)" -eq 0 ]; then
    server_user=nobody
    chown -R nobody:nogroup "$root"
    run_as=(setpriv --reuid=nobody --regid=nogroup --clear-groups
            --inh-caps=+net_bind_service --ambient-caps=+net_bind_service)
fi

# Running without root, vsftpd cannot take port 20 for active data connections;
# it connects from an ephemeral port, as many servers behind NAT do.
cat > "$work/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=21
run_as_launching_user=YES
anonymous_enable=YES
no_anon_password=NO
local_enable=NO
anon_root=$root
write_enable=YES
anon_upload_enable=YES
anon_mkdir_write_enable=YES
anon_other_write_enable=YES
anon_umask=022
connect_from_port_20=NO
ftp_data_port=20
pasv_enable=YES
pasv_address=127.0.0.1
pasv_min_port=40000
pasv_max_port=40009
seccomp_sandbox=NO
dirmessage_enable=NO
use_localtime=NO
xferlog_enable=NO
background=NO
CONF
chmod 644 "$work/vsftpd.conf"
# vsftpd refuses a configuration file that its own user does not own.
[ "$server_user" = "$(id -un)" ] || chown "$server_user" "$work/vsftpd.conf"

"${run_as[@]}" /usr/sbin/vsftpd "$work/vsftpd.conf" </dev/null &
server_pid=$!
# Wait for the listening socket without connecting, so that the capture holds
# only the recorded sessions.
for _ in $(seq 50); do
    ss -Hltn 'sport = :21' | grep -q . && break
    sleep 0.1
done

tcpdump -i lo --immediate-mode -U -w "$work/ftp-sample.pcap" \
    'host 127.0.0.1 and tcp and (port 21 or port 20 or portrange 40000-40009 or portrange 41000-41009)' \
    2>"$work/tcpdump.log" &
capture_pid=$!
for _ in $(seq 50); do grep -q listening "$work/tcpdump.log" 2>/dev/null && break; sleep 0.1; done

ftp=ftp://127.0.0.1
common=(-s -S --max-time 10 --user anonymous:guest@example.org)
# Passive download of a file whose name holds blanks (PASV, 227, RETR, 150 with size).
curl "${common[@]}" --disable-epsv "$ftp/read%20me.txt" -o "$work/got-read-me.txt"
# Active upload (PORT, STOR) into the writable folder; the client listens on
# ports 41000-41009, which the capture filter takes in.
curl "${common[@]}" -P 127.0.0.1:41000-41009 --disable-eprt -T "$work/upload.txt" "$ftp/incoming/upload.txt"
# Active download (PORT, RETR, 150 with size, 226).
curl "${common[@]}" -P 127.0.0.1:41000-41009 --disable-eprt "$ftp/data.bin" -o "$work/got-data.bin"
# Directory commands around a listing: MKD, CWD, PWD, LIST, CWD .., RMD.
curl "${common[@]}" --disable-epsv -Q "MKD new dir" -Q "CWD new dir" -Q "PWD" -Q "CWD .." \
    -Q "RMD new dir" "$ftp/incoming/" -o "$work/listing.txt"
# A failed command: a download of a file that does not exist; curl asks SIZE
# first, and the 550 answer ends the attempt before RETR.
if curl "${common[@]}" --disable-epsv "$ftp/missing.txt" -o "$work/missing.txt" 2>/dev/null; then
    echo "record.sh: the missing file was served" >&2
    exit 1
fi

sleep 1
kill "$server_pid"
wait "$server_pid" 2>/dev/null || true
server_pid=""
kill -INT "$capture_pid"
wait "$capture_pid" 2>/dev/null || true
capture_pid=""

cmp "$root/read me.txt" "$work/got-read-me.txt"
cmp "$root/data.bin" "$work/got-data.bin"
cmp "$work/upload.txt" "$root/incoming/upload.txt"

cp "$work/ftp-sample.pcap" "$here/ftp-sample.pcap"
(cd "$root" && sha256sum "read me.txt" data.bin incoming/upload.txt) > "$here/files.sha256"
echo "recorded $(stat -c %s "$here/ftp-sample.pcap") bytes to $here/ftp-sample.pcap"
