# Sourced by the game tests: expect_in_order LINE... checks that each text
# occurs in "$log" in the given order (each at or after the line of the one
# before), calling fail otherwise.
expect_in_order() {
    local at=0 line n
    for line in "$@"; do
        n=$(grep -n -F -- "$line" "$log" | awk -F: -v at="$at" '$1 >= at { print $1; exit }')
        [ -n "$n" ] || fail "log line missing or out of order: $line"
        at=$n
    done
}
