#!/bin/sh
# Installs the Debian packages Quarvel needs to build, test and run; only what is missing.
# Safe to run again and again.
#   setup.sh           what building and running need
#   setup.sh --tests   and what the tests need besides
set -eu

PACKAGES="cmake ninja-build g++ pkg-config git
qt6-base-dev libqscintilla2-qt6-dev
libpugixml-dev libexpat1-dev libpcre2-dev
unixodbc unixodbc-dev tdsodbc freetds-dev freetds-bin
libcurl4-openssl-dev libssh-dev libssl-dev libsqlite3-dev
libgtest-dev libgmock-dev libbenchmark-dev
xvfb xauth python3 openssl ca-certificates"
# openssh-server only provides the sshd that the tunnel tests start on the loopback with their
# own configuration; when this script installs it, the system's SSH service is not started.
if [ "${1:-}" = "--tests" ]; then
    PACKAGES="$PACKAGES openssh-server"
fi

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
new_sshd=""
case "$missing" in *openssh-server*) new_sshd=1 ;; esac
if [ -n "$new_sshd" ] && [ ! -e /usr/sbin/policy-rc.d ]; then
    # keeps the package from starting a network-facing SSH service
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
    $SUDO chmod 755 /usr/sbin/policy-rc.d
    trap '$SUDO rm -f /usr/sbin/policy-rc.d' EXIT
fi
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing
if [ -n "$new_sshd" ] && command -v systemctl >/dev/null 2>&1; then
    $SUDO systemctl disable ssh.service >/dev/null 2>&1 || true
fi
