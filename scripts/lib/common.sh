# Shared by the scripts: project root, package installation, parallelism.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
export ROOT
JOBS="$(nproc 2>/dev/null || echo 2)"
# The tests share a few private Firebird servers and one Wine session; more
# than this many at once has not been tried, and would only wait on them.
TEST_JOBS=$((JOBS < 16 ? JOBS : 16))

log() { printf '\n== %s\n' "$*"; }

# Installs the Debian packages listed in scripts/packages/*.txt that are missing.
install_packages() {
    local wanted=() pkg
    for list in "$ROOT"/scripts/packages/*.txt; do
        while read -r pkg; do
            pkg="${pkg%%#*}"; pkg="${pkg// /}"
            [ -n "$pkg" ] || continue
            dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || wanted+=("$pkg")
        done < "$list"
    done
    [ ${#wanted[@]} -eq 0 ] && return 0
    log "installing ${wanted[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    for hook in "$ROOT"/scripts/packages/*.pre; do
        [ -e "$hook" ] && $sudo bash "$hook"
    done
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${wanted[@]}" >/dev/null
}

# Runs the executable hooks of a folder in name order (setup steps of each area).
run_hooks() {
    local dir="$ROOT/scripts/$1" hook
    [ -d "$dir" ] || return 0
    for hook in "$dir"/*.sh; do
        [ -e "$hook" ] || continue
        log "$(basename "$hook")"
        bash "$hook"
    done
}
