#!/bin/sh
# Installs the Debian packages Quarvel needs to build, test and run; only what is missing.
# Safe to run again and again.
set -eu

# openssh-server only provides the sshd the tunnel tests start on the loopback (its own service
# is left alone).
PACKAGES="cmake ninja-build g++ pkg-config git
qt6-base-dev libqscintilla2-qt6-dev
libpugixml-dev libpcre2-dev
unixodbc unixodbc-dev tdsodbc freetds-dev freetds-bin
libcurl4-openssl-dev libssh-dev libssl-dev libsqlite3-dev
libgtest-dev libgmock-dev libbenchmark-dev
xvfb xauth python3 openssl ca-certificates openssh-server"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

if [ -z "$missing" ]; then
    echo "setup: all packages present"
    exit 0
fi

echo "setup: installing$missing"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing
