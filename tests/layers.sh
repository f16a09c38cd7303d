#!/usr/bin/env bash
# The direction of dependencies, main -> ui -> process, launch -> platform, read from every
# #include of the program's sources. Every target has the source root on its include path, so
# the compiler alone would accept an include that points up.
# Usage: layers.sh SOURCE_ROOT [QT_HEADERS]   (QT_HEADERS: the folder holding QtCore/, QtWidgets/)
set -uo pipefail

root=$(cd "${1:?source root}" && pwd)
qt=${2:-}
layers=(main ui process launch platform)
# Without Qt's widget headers a widget include in platform/desktop/ would go unseen.
if [ -z "$qt" ] || [ ! -d "$qt/QtWidgets" ]; then
    echo "Qt's headers are not at '$qt'" >&2
    exit 1
fi

# The layer of a file below root: its folder, and for platform/ its part.
layer_of() {
    case $1 in
        platform/procfs/*) echo platform/procfs ;;
        platform/text/*) echo platform/text ;;
        platform/desktop/*) echo platform/desktop ;;
        platform/*) echo platform ;;
        *) echo "${1%%/*}" ;;
    esac
}

# forbidden FROM TO: why FROM may not include a file of TO, or nothing when it may.
forbidden() {
    local from=$1 to=$2
    [ "$from" = "$to" ] && return
    [ "$to" = main ] && echo "nothing includes the program body" && return
    case $from in
        platform*)
            case $to in
                process | launch | ui) echo "platform/ is below process/, launch/ and ui/" && return ;;
            esac
            # The parts of platform/ do not know each other; text/ is below both.
            case "$from>$to" in
                "platform/procfs>platform/desktop" | "platform/desktop>platform/procfs" | \
                    platform/text\>platform/* | "platform>platform/"*)
                    echo "${to}/ is not visible from ${from}/" && return ;;
            esac
            ;;
        process | launch)
            [ "$to" = ui ] && echo "$from/ is below ui/" && return ;;
    esac
}

# Layers that use the C++ standard library and the system only, so that they build, run and are
# fuzzed without Qt.
no_qt() {
    case $1 in process | platform | platform/procfs | platform/text) return 0 ;; esac
    return 1
}
no_widgets() { case $1 in platform*) return 0 ;; esac; return 1; }

# A header of Qt: a module folder (<QtCore/QString>, <QtWidgets>) or a name one of them holds.
qt_module() {
    local h=$1 first=${1%%/*}
    if [[ $first =~ ^Qt[A-Za-z]*$ ]]; then echo "$first"; return; fi
    if [ -n "$qt" ] && [ "$h" = "${h##*/}" ]; then
        local d
        for d in "$qt"/Qt*/; do
            [ -e "$d$h" ] && { basename "$d"; return; }
        done
    fi
    # Without Qt's headers at hand, Qt's naming: QString, QtGlobal, qstring.h.
    [[ $h =~ ^Q[A-Za-z0-9]+$ ]] && echo Qt
}

shopt -s globstar nullglob
files=0 includes=0 faults=0
fault() {
    echo "$1:$2: $3" >&2
    faults=$((faults + 1))
}

for layer in "${layers[@]}"; do
    for file in "$root/$layer"/**/*.{h,hpp,cpp,cc,inc}; do
        rel=${file#"$root"/}
        from=$(layer_of "$rel")
        dir=$(dirname "$file")
        files=$((files + 1))
        n=0
        while IFS= read -r line; do
            n=$((n + 1))
            [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*(.*)$ ]] || continue
            includes=$((includes + 1))
            written=${BASH_REMATCH[1]}
            if [[ $written =~ ^\"([^\"]+)\" ]]; then
                quoted=yes
            elif [[ $written =~ ^\<([^\>]+)\> ]]; then
                quoted=no
            else
                fault "$rel" "$n" "an include this check cannot follow: $written"
                continue
            fi
            name=${BASH_REMATCH[1]}
            # As the compiler looks: a quoted name beside the file first, then the source root.
            target=""
            if [ "$quoted" = yes ] && [ -f "$dir/$name" ]; then
                target=$(realpath -m --relative-to="$root" "$dir/$name")
            elif [ -f "$root/$name" ]; then
                target=$(realpath -m --relative-to="$root" "$root/$name")
            elif [[ $quoted = yes && $name =~ ^ui_([A-Za-z0-9]+)\.h$ && -f $root/ui/${BASH_REMATCH[1]}.ui ]]; then
                # Made by uic from the window definition of ui/.
                target=ui/${BASH_REMATCH[1]}.ui
            fi
            if [ -n "$target" ]; then
                to=$(layer_of "$target")
                case $target in ../*) to=outside ;; esac
                why=$(forbidden "$from" "$to")
                [ -n "$why" ] && fault "$rel" "$n" "includes $target: $why"
                continue
            fi
            if [ "$quoted" = yes ]; then
                # A header found only through an extra include path would hide where it lives.
                fault "$rel" "$n" "\"$name\" is neither beside the file nor below the source root"
                continue
            fi
            module=$(qt_module "$name")
            [ -z "$module" ] && continue
            if no_qt "$from"; then
                fault "$rel" "$n" "includes <$name> of $module: $from/ uses no Qt"
            elif [ "$module" = QtWidgets ] && no_widgets "$from"; then
                fault "$rel" "$n" "includes <$name> of QtWidgets: $from/ uses no widgets"
            fi
        done <"$file"
    done
done

if [ "$files" -eq 0 ] || [ "$includes" -eq 0 ]; then
    echo "no sources found below $root" >&2
    exit 1
fi
echo "$includes includes in $files files, $faults pointing up or across"
[ "$faults" -eq 0 ]
