# Sourced by the scripts that fetch from Debian (setup.sh, clean-root-test.sh):
# debian_mirror_uri prints the first Debian archive URI named by this machine's
# apt sources (deb822 or classic format), skipping the security and updates
# archives. No host name lives in this repository: the machine's own apt set-up
# says where Debian is.
debian_mirror_uri() {
    local uri=""
    if compgen -G "/etc/apt/sources.list.d/*.sources" >/dev/null; then
        uri=$(awk '/^URIs:/ { for (i = 2; i <= NF; i++) print $i }' /etc/apt/sources.list.d/*.sources \
              | grep -v -- '-security' | grep '/debian/\?$' | head -n 1 || true)
    fi
    if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
        uri=$(awk '$1 == "deb" || $1 == "deb-src" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; break } }' \
              /etc/apt/sources.list | grep -v -- '-security' | grep '/debian/\?$' | head -n 1 || true)
    fi
    if [ -z "$uri" ]; then
        echo "error: could not find a Debian mirror URI in this machine's apt sources" >&2
        return 1
    fi
    echo "${uri%/}"
}
