// The completion scripts, with %NAME% (the program), %FN% (the program's
// name as a shell identifier) and %REQ% (the request command) to fill in.
// Each asks the program: "%NAME% %REQ% <words...> <word being typed>"
// answers with one candidate a line ("value" or "value<TAB>description")
// and a last line ":<directive>" (1 error, 2 no space, 4 no file names,
// 8 file extensions, 16 directories, 32 keep the order).
#pragma once
#include <string_view>

namespace vesk::cmdline::internal {

// Holds one script per shell, and all four hold the same exchange: pass the words up to the cursor
// to the program, drop its error output, split off the directive line, and stop if bit 1 is set.
// The program answers with a flag's value alone, so each script deals with a prefix such as
// "--output=" itself. Bash replaces only its last piece of a word: for "--output=js" the raw word
// has 11 characters and bash's piece 2, so 9 are cut and "--output=json" is handed over as "json".
// Descriptions are added only when several names match, since a single match is inserted as it
// stands.
inline constexpr std::string_view kBashScript = R"SCRIPT(# bash completion for %NAME%                                -*- shell-script -*-

__%FN%_complete() {
    local line=${COMP_LINE:0:COMP_POINT} pos=0 end=-1 i w
    local -a words=()
    # Bash splits words at the characters of COMP_WORDBREAKS ("=" and ":"
    # among them): glue the pieces that touch back together, so that the
    # program sees the words as they were typed.
    for ((i = 0; i <= COMP_CWORD; i++)); do
        w=${COMP_WORDS[i]}
        while ((pos < ${#line})) && [[ ${line:pos:1} == [[:space:]] ]]; do ((pos++)); done
        if ((i > 0 && pos == end)); then
            words[${#words[@]}-1]+=$w
        else
            words+=("$w")
        fi
        ((pos += ${#w}))
        end=$pos
    done
    local raw=${words[${#words[@]}-1]}
    local -a args=()
    for w in "${words[@]:1}"; do
        # One level of plain quoting comes off, as the shell would take it.
        if [[ $w == \"* || $w == \'* ]]; then
            local q=${w:0:1}
            w=${w:1}
            [[ $w == *"$q" ]] && w=${w:0:${#w}-1}
        fi
        args+=("$w")
    done
    local cur=${args[${#args[@]}-1]}

    local out
    out=$("${words[0]/#\~/$HOME}" %REQ% "${args[@]}" 2>/dev/null)
    local -a lines=()
    mapfile -t lines <<<"$out"
    local directive=0 n=${#lines[@]}
    if ((n > 0)) && [[ ${lines[n-1]} == :* ]]; then
        directive=${lines[n-1]:1}
        unset 'lines[n-1]'
    fi
    [[ $directive =~ ^[0-9]+$ ]] || directive=0

    ((directive & 1)) && return
    ((directive & 2)) && compopt -o nospace
    ((directive & 32)) && compopt -o nosort 2>/dev/null
    ((directive & 4)) && compopt +o default
    local bcur=${COMP_WORDS[COMP_CWORD]}
    if ((directive & 8)); then
        local ext restore
        ext=$(IFS='|'; printf '%s' "${lines[*]}")
        restore=$(shopt -p extglob)
        shopt -s extglob
        compopt -o filenames
        mapfile -t COMPREPLY < <(compgen -f -X "!*.@($ext)" -- "$bcur")
        eval "$restore"
        return
    fi
    if ((directive & 16)); then
        compopt -o filenames
        mapfile -t COMPREPLY < <(compgen -d -- "$bcur")
        return
    fi

    # The program completes a flag's value after the first "=".
    local prefix=
    [[ $cur == -*=* ]] && prefix=${cur%%=*}=
    local -a names=() descs=()
    local l name
    for l in "${lines[@]}"; do
        [[ -z $l ]] && continue
        name=$prefix${l%%$'\t'*}
        [[ $name == "$cur"* ]] || continue
        names+=("$name")
        if [[ $l == *$'\t'* ]]; then descs+=("${l#*$'\t'}"); else descs+=(""); fi
    done
    if ((${#names[@]} > 1)); then
        local longest=0 cols=${COLUMNS:-80} entry
        for name in "${names[@]}"; do ((${#name} > longest)) && longest=${#name}; done
        for i in "${!names[@]}"; do
            [[ -z ${descs[i]} ]] && continue
            printf -v entry '%-*s  (%s)' "$longest" "${names[i]}" "${descs[i]}"
            if ((cols > longest + 10 && ${#entry} >= cols)); then
                entry="${entry:0:cols-5}...)"
            fi
            names[i]=$entry
        done
    fi
    # Bash replaces only its own last piece of the word.
    local cut=$((${#raw} - ${#bcur}))
    ((cut < 0)) && cut=0
    COMPREPLY=()
    for name in "${names[@]}"; do
        COMPREPLY+=("${name:cut}")
    done
}

complete -o default -F __%FN%_complete %NAME%
)SCRIPT";

// The raw string must open with "#compdef", because zsh looks for that tag on a file's first line.
// Quoting comes off the words with (Q), and the quoted "@" form keeps an empty last word as an
// argument. _describe splits name from description at a colon, so "host:80" is handed over as
// "host\:80". compset moves "--output=" out of the part being matched, which lets the bare values
// match. The closing test tells two ways of loading apart: autoloaded, the file's body runs as the
// completion function and must complete at once; sourced, it only registers the function.
inline constexpr std::string_view kZshScript = R"SCRIPT(#compdef %NAME%
# zsh completion for %NAME%

_%FN%() {
    local -a args lines comps opts
    local out directive=0 line name desc cur
    args=("${(@Q)words[2,CURRENT]}")
    cur=${args[-1]}
    out=$(${(Q)words[1]} %REQ% "${args[@]}" 2>/dev/null)
    lines=("${(@f)out}")
    if [[ ${lines[-1]} == :* ]]; then
        directive=${lines[-1]#:}
        lines[-1]=()
    fi
    [[ $directive == <-> ]] || directive=0

    (( directive & 1 )) && return 1
    if (( directive & 8 )); then
        _files -g "*.(${(j:|:)lines})"
        return
    fi
    if (( directive & 16 )); then
        _files -/
        return
    fi
    # The program completes a flag's value after the first "=".
    [[ $cur == -*=* ]] && compset -P '[^=]#='
    for line in "${lines[@]}"; do
        [[ -z $line ]] && continue
        name=${line%%$'\t'*}
        desc=
        [[ $line == *$'\t'* ]] && desc=${line#*$'\t'}
        name=${name//:/\\:}
        comps+=("$name${desc:+:$desc}")
    done
    (( directive & 2 )) && opts+=(-S '')
    # An unsorted group keeps the program's order.
    (( directive & 32 )) && opts+=(-V %FN%-ordered)
    if (( ${#comps} )); then
        _describe -t %FN% 'completions' comps "${opts[@]}"
        return
    fi
    (( directive & 4 )) || _files
}

if [[ ${funcstack[1]} == _%FN% ]]; then
    _%FN% "$@"
else
    compdef _%FN% %NAME%
fi
)SCRIPT";

// The current word is passed in quotes so that it stays one argument even when empty. The prefix
// starts as one empty string, not an empty list, so printf gets two values for each line. Each
// line keeps its tab and description, which fish splits itself. Because -k shows candidates in the
// order printed, the function must sort them unless bit 32 is set. Because -f turns file names
// off, it must also offer paths itself when nothing was printed and bit 4 is clear. Erasing the
// old completions first keeps a second load from adding duplicates.
inline constexpr std::string_view kFishScript = R"SCRIPT(# fish completion for %NAME%

function __%FN%_complete
    set -l words (commandline -opc)
    set -l cur (commandline -ct)
    set -l prog $words[1]
    set -e words[1]
    set -l out ($prog %REQ% $words "$cur" 2>/dev/null)
    set -l directive 0
    if test (count $out) -gt 0; and string match -q -r '^:[0-9]+$' -- $out[-1]
        set directive (string sub -s 2 -- $out[-1])
        set -e out[-1]
    end
    if test (math "bitand($directive, 1)") -ne 0
        return
    end
    if test (math "bitand($directive, 8)") -ne 0
        for ext in $out
            __fish_complete_suffix "$cur" ".$ext"
        end
        return
    end
    if test (math "bitand($directive, 16)") -ne 0
        __fish_complete_directories "$cur"
        return
    end
    # The program completes a flag's value after the first "=".
    set -l prefix ""
    if string match -q -r -- '^-[^=]*=' "$cur"
        set prefix (string replace -r -- '^([^=]*=).*$' '$1' "$cur")
    end
    # Sorted, as fish shows candidates, unless the program keeps its order
    # (a schema's choices).
    if test (math "bitand($directive, 32)") -eq 0; and test (count $out) -gt 1
        set out (printf '%s\n' $out | sort)
    end
    set -l n 0
    for line in $out
        test -z "$line"; and continue
        printf '%s%s\n' $prefix $line
        set n (math $n + 1)
    end
    if test $n -eq 0; and test (math "bitand($directive, 4)") -eq 0
        __fish_complete_path "$cur"
    end
end

complete -c %NAME% -e
# -k: the function hands the candidates over in the order they are shown.
complete -c %NAME% -f -k -a '(__%FN%_complete)'
)SCRIPT";

// The @( ) around the call keeps the output an array: with a single line, $out[-1] would otherwise
// be that string's last character and not the directive. An empty word has no element before the
// cursor, so a quoted empty argument is added for it. For "--output=js" the answer "json" is
// matched and inserted as "--output=json", but listed as "json". The split stops at the first tab,
// so later tabs stay in the description. CompletionResult refuses an empty tooltip, hence the name
// stands in for a missing description.
inline constexpr std::string_view kPowerShellScript = R"SCRIPT(# powershell completion for %NAME%

Register-ArgumentCompleter -CommandName '%NAME%' -ScriptBlock {
    param($WordToComplete, $CommandAst, $CursorPosition)

    $elements = @($CommandAst.CommandElements | Where-Object { $_.Extent.StartOffset -lt $CursorPosition })
    $program = $elements[0].Extent.Text
    $words = @($elements | Select-Object -Skip 1 | ForEach-Object { $_.Extent.Text })
    if ($WordToComplete -eq '') {
        # An empty argument does not reach native programs unquoted.
        $words += '""'
    }
    $out = @(& $program %REQ% @words 2>$null)
    $directive = 0
    if ($out.Count -gt 0 -and $out[-1] -match '^:(\d+)$') {
        $directive = [int]$Matches[1]
        $out = @($out | Select-Object -SkipLast 1)
    }
    if ($directive -band 1) { return }
    $prefix = ''
    if ($WordToComplete -match '^(-[^=]*=)') { $prefix = $Matches[1] }
    $results = @()
    foreach ($line in $out) {
        if ($line -eq '') { continue }
        $parts = $line -split "`t", 2
        $name = $prefix + $parts[0]
        $desc = if ($parts.Count -gt 1 -and $parts[1] -ne '') { $parts[1] } else { $parts[0] }
        if ($name -like "$WordToComplete*") {
            $results += [System.Management.Automation.CompletionResult]::new($name, $parts[0], 'ParameterValue', $desc)
        }
    }
    if ($results.Count -eq 0 -and ($directive -band 4)) {
        # With nothing returned, PowerShell offers file names.
        return ''
    }
    $results
}
)SCRIPT";

}  // namespace vesk::cmdline::internal
