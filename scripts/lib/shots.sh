# Shared by the picture scripts: waits that follow what the screen shows
# instead of fixed pauses, so a busy machine takes the same pictures.

# settle OUT.png [WINDOW]: waits until the screen (or the window) has shown
# the same, not wholly dark, picture for a second, then keeps it as OUT.png.
# Gives up after 60 s with the last picture and a warning.
settle() {
  local out=$1 target=${2:-root} prev="" cur i same=0
  local tmp
  tmp=$(mktemp -d)
  for ((i = 0; i < 240; i++)); do
    cur="$tmp/$i.png"
    if import -window "$target" "$cur" 2>/dev/null; then
      # A frame taken before the window is drawn is black.
      local mean
      mean=$(convert "$cur" -colorspace Gray -format '%[fx:mean]' info: 2>/dev/null || echo 0)
      if [[ -n $prev ]] && awk "BEGIN{exit !($mean > 0.02)}" &&
        [[ $(compare -metric AE "$prev" "$cur" null: 2>&1 || true) == 0 ]]; then
        ((++same))
        if ((same >= 4)); then
          cp "$cur" "$out"
          rm -rf "$tmp"
          return 0
        fi
      else
        same=0
      fi
      prev=$cur
    fi
    sleep 0.25
  done
  echo "warning: $out did not settle" >&2
  [[ -n $prev ]] && cp "$prev" "$out"
  rm -rf "$tmp"
}

# window_id NAME: the first window whose title contains NAME, waited for up
# to 30 s.
window_id() {
  local i id
  for ((i = 0; i < 120; i++)); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | sed -n 1p || true)
    [[ -n $id ]] && {
      echo "$id"
      return 0
    }
    sleep 0.25
  done
  echo "no window \"$1\" appeared" >&2
  return 1
}

# window_gone NAME: waits up to 30 s until no window's title contains NAME.
window_gone() {
  local i
  for ((i = 0; i < 120; i++)); do
    xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 || return 0
    sleep 0.25
  done
  echo "window \"$1\" stayed" >&2
  return 1
}
