#!/usr/bin/env bash
# The page: that its package carries the program's version, formatting and lint, the component
# tests (Vitest with a fake backend), the build and its shape, then the built page in headless
# Chromium for the screenshots under artifacts/page. Each check around Vitest counts as one test.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

out="$ROOT/artifacts/page"
mkdir -p "$out"
cd "$ROOT/frontend" || exit 1

passed=0
failed=0
step() {
    local name=$1
    shift
    say "page: $name"
    if "$@"; then
        passed=$((passed + 1))
    else
        echo "page: $name FAILED" >&2
        failed=$((failed + 1))
    fi
}

# The page, and the program's other scripts: the page side of the bridge (with the settings
# beside it), the end-to-end drivers and the tools (with the page's).
prettier_check() {
    npx --no-install prettier --check . ../backend/shell/bridge.js &&
        npx --no-install prettier --config .prettierrc.json --check ../tests/e2e/*.mjs \
            ../tools/*.mjs
}
eslint_check() {
    npx --no-install eslint . &&
        (cd "$ROOT" && frontend/node_modules/.bin/eslint --config frontend/eslint.scripts.config.js \
            backend/shell/bridge.js 'tests/e2e/*.mjs' 'tools/*.mjs')
}

# The page's package carries the program's version; the program's own comes from CMake.
version_agrees() {
    local program page lock
    program=$(project_version)
    page=$(node -p 'require("./package.json").version')
    lock=$(node -p 'require("./package-lock.json").version')
    if [ -z "$program" ] || [ "$page" != "$program" ] || [ "$lock" != "$program" ]; then
        echo "the versions differ: CMakeLists.txt '$program', package.json '$page'," \
            "package-lock.json '$lock'" >&2
        return 1
    fi
    echo "the page's package has the program's version $program"
}
step "version" version_agrees
step "prettier" prettier_check
step "eslint" eslint_check

# Vitest reports to the console and, for counting, to a JSON file.
results="$out/vitest.json"
rm -f "$results"
npm run --silent icons
npx --no-install vitest run --reporter=default --reporter=json --outputFile.json="$results"
if [ -f "$results" ]; then
    read -r vp vf < <(node -e '
        const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
        // A file that failed to load counts as a failure even though no test in it ran.
        const broken = r.testResults.filter((f) => f.status === "failed" && f.assertionResults.length === 0).length;
        console.log(r.numPassedTests, r.numFailedTests + broken);
    ' "$results")
else
    vp=0
    vf=1
fi
passed=$((passed + vp))
failed=$((failed + vf))

step "build" npm run --silent build
step "dist shape" node scripts/check-dist.mjs dist "$out/bundle-figures.json"
step "screenshots" node "$ROOT/tools/page-screenshots.mjs" "$out"

record_counts page "$passed" "$failed"
echo "page: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
