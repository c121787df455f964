#!/usr/bin/perl
# Prints the programs shell scripts run, one "NAME<TAB>FILE:LINE" a line: the words that
# stand where bash looks a command up, not every word of the text (in
# `pkg-config --modversion rubberband` only pkg-config runs).
#
#   commands-run.pl SCRIPT...
#
# A word is in command position when it is the first word of a simple command after its
# assignments and redirections: at the start of a line, after | || && ; & ( { and the
# keywords that start a command list (if then elif else while until do !), inside $( ),
# ` `, <( ) and >( ) wherever those stand (quoted or not, in [[ ]] and (( )) too), and
# after a case pattern's ). Words after a prefix that runs its arguments count as well:
# exec, command, env, sudo, nice, nohup, timeout, xargs and xvfb-run (their options
# skipped), find's -exec, bash/sh -c TEXT, trap TEXT and eval of plain text. With
# `command -v NAME` (or -V) the names looked for count as run. A loop variable standing
# as a command ("$tool" in `for tool in a b; do command -v "$tool"`) stands for each
# word of the loop's list.
# Not printed: words with an expansion in them (the program is a variable's), paths
# (the caller looks those up as paths), and the names of functions defined in the script
# or in a script it sources (by file name, among those given). Builtins and keywords are
# left to the caller (bash knows its own: compgen -b -k). Here-documents are text.
use strict;
use warnings;

my (%functions, %sources, @runs, @mentions, %loops);
# the functions whose bodies are being read, each with the brace depth it began at
my (@bodies, $braces, $pending);
my ($text, $pos, $file, @heredocs);

# A word: its value with quotes removed, whether an expansion made part of it, and its
# raw text.
sub word { my ($value, $dynamic, $raw, $line) = @_; return { value => $value, dynamic => $dynamic, raw => $raw, line => $line }; }

sub line_at { my ($p) = @_; return 1 + (substr($text, 0, $p) =~ tr/\n//); }

# Parses a nested command list in the same text (inside $( ), ` ` or a process
# substitution) up to its closing character, which it consumes.
sub nested {
  my ($close) = @_;
  parse_list($close);
}

# Reads $( ... ) or $(( ... )) after the "$(" already consumed.
sub dollar_paren {
  if (substr($text, $pos, 1) eq '(') {    # arithmetic: only its $( ) run anything
    $pos--;                               # back to the first of its two parentheses
    skip_arithmetic();
    return;
  }
  nested(')');
}

# Reads ${ ... } after the "${" already consumed.
sub dollar_brace {
  my $depth = 1;
  while ($pos < length $text && $depth > 0) {
    my $c = substr($text, $pos, 1);
    if ($c eq '\\') { $pos += 2; next; }
    if ($c eq "'") { my $e = index($text, "'", $pos + 1); $pos = $e < 0 ? length $text : $e + 1; next; }
    if ($c eq '"') { $pos++; double_quoted(); next; }
    if ($c eq '$' && substr($text, $pos + 1, 1) eq '(') { $pos += 2; dollar_paren(); next; }
    if ($c eq '$' && substr($text, $pos + 1, 1) eq '{') { $pos += 2; $depth++; next; }
    $depth-- if $c eq '}';
    $pos++;
  }
}

# Reads a double-quoted string after the opening quote; returns its value (expansions
# kept as written) and whether it has any.
sub double_quoted {
  my ($value, $dynamic) = ('', 0);
  while ($pos < length $text) {
    my $c = substr($text, $pos, 1);
    if ($c eq '"') { $pos++; last; }
    if ($c eq '\\') { $value .= substr($text, $pos + 1, 1); $pos += 2; next; }
    if ($c eq '`') { $pos++; nested('`'); $dynamic = 1; next; }
    if ($c eq '$') {
      my $n = substr($text, $pos + 1, 1);
      if ($n eq '(') { $pos += 2; dollar_paren(); $dynamic = 1; next; }
      if ($n eq '{') { my $s = $pos; $pos += 2; dollar_brace(); $value .= substr($text, $s, $pos - $s); $dynamic = 1; next; }
      if ($n =~ /[A-Za-z0-9_@*#?\$!-]/) { $dynamic = 1; }
    }
    $value .= $c;
    $pos++;
  }
  return ($value, $dynamic);
}

# The next token: a word (hash) or an operator (string: a control operator, "\n", a
# redirection, or "" at the end). $stop holds the characters that end a word besides
# blanks ([[ ]] reads < > ( ) | & as parts of its words).
sub token {
  my ($stop) = @_;
  $stop //= qr/[;&|()<>]/;
  while (1) {
    pos($text) = $pos;
    last unless $text =~ /\G(?:[ \t]+|\\\n)/gc;
    $pos = pos $text;
  }
  return '' if $pos >= length $text;
  my $c = substr($text, $pos, 1);
  if ($c eq '#') { my $e = index($text, "\n", $pos); $pos = $e < 0 ? length $text : $e; return token($stop); }
  if ($c eq "\n") {
    $pos++;
    for my $h (@heredocs) {    # their bodies are text
      my ($delimiter, $tabs) = @$h;
      while ($pos < length $text) {
        my $e = index($text, "\n", $pos);
        $e = length $text if $e < 0;
        my $l = substr($text, $pos, $e - $pos);
        $pos = $e + 1;
        $l =~ s/^\t+// if $tabs;
        last if $l eq $delimiter;
      }
    }
    @heredocs = ();
    return "\n";
  }
  if ($c =~ $stop || ($c =~ /[0-9]/ && substr($text, $pos) =~ /^[0-9]+[<>]/)) {
    pos($text) = $pos;
    if ($c =~ /[<>]/ && substr($text, $pos + 1, 1) eq '(') {    # process substitution
      $pos += 2;
      my $line = line_at($pos);
      nested(')');
      return word('', 1, '<()', $line);
    }
    $text =~ /\G(;;&|;;|;&|&&|\|\||\|&|[0-9]*(<<<|<<-|<<|<>|>>|>&|<&|>\||&>>|&>|>|<)|[;&|()])/gc or die;
    $pos = pos $text;
    return $1;
  }
  my ($value, $dynamic, $start, $line) = ('', 0, $pos, line_at($pos));
  while ($pos < length $text) {
    $c = substr($text, $pos, 1);
    last if $c =~ /[ \t\n]/ || $c =~ $stop;
    if ($c eq '\\') { $value .= substr($text, $pos + 1, 1); $pos += 2; next; }
    if ($c eq "'") {
      my $e = index($text, "'", $pos + 1);
      $e = length $text if $e < 0;
      $value .= substr($text, $pos + 1, $e - $pos - 1);
      $pos = $e + 1;
      next;
    }
    if ($c eq '"') { $pos++; my ($v, $d) = double_quoted(); $value .= $v; $dynamic ||= $d; next; }
    if ($c eq '`') { $pos++; nested('`'); $dynamic = 1; next; }
    if ($c eq '$') {
      my $n = substr($text, $pos + 1, 1);
      if ($n eq "'") {
        $pos += 2;
        while ($pos < length $text && substr($text, $pos, 1) ne "'") { $value .= substr($text, $pos, 1); $pos += substr($text, $pos, 1) eq '\\' ? 2 : 1; }
        $pos++;
        next;
      }
      if ($n eq '(') { $pos += 2; dollar_paren(); $dynamic = 1; next; }
      if ($n eq '{') { my $s = $pos; $pos += 2; dollar_brace(); $value .= substr($text, $s, $pos - $s); $dynamic = 1; next; }
      if ($n =~ /[A-Za-z0-9_@*#?\$!-]/) { $dynamic = 1; }
    }
    # an array assignment: NAME=( words )
    if ($c eq '=' && substr($text, $pos + 1, 1) eq '(' && $value =~ /^[A-Za-z_][A-Za-z0-9_]*(\[[^]]*\])?\+?$/) {
      $pos += 2;
      while (1) {
        my $t = token();
        last if !ref $t && ($t eq ')' || $t eq '');
      }
      return word("$value=()", 1, substr($text, $start, $pos - $start), $line);
    }
    $value .= $c;
    $pos++;
  }
  return word($value, $dynamic, substr($text, $start, $pos - $start), $line);
}

# Reads the rest of a [[ ]] or (( )) at command position.
sub skip_test {
  while (1) {
    my $t = token(qr/;/);
    return if !ref $t && $t eq '';
    return if ref $t && $t->{raw} eq ']]';
  }
}
sub skip_arithmetic {
  $pos += 2;
  my $depth = 2;
  while ($pos < length $text && $depth > 0) {
    my $c = substr($text, $pos, 1);
    if ($c eq '$' && substr($text, $pos + 1, 1) eq '(' && substr($text, $pos + 2, 1) ne '(') { $pos += 2; nested(')'); next; }
    $depth++ if $c eq '(';
    $depth-- if $c eq ')';
    $pos++;
  }
}

my %starts_list = map { $_ => 1 } qw(if then elif else while until do ! { time);
my %ends_block = map { $_ => 1 } qw(fi done } esac);

# Parses a command list up to $close (")" or "`" of a nested list, "" for the end of
# the text), noting each simple command's words.
sub parse_list {
  my ($close) = @_;
  my @words;
  my $start = 1;       # at command position: keywords count
  my $state = '';      # 'redirect', 'for', 'for-list', 'function', 'case-word', 'pattern'
  my @case;            # open case statements
  my $subshells = 0;
  my ($loop_var, @loop_words);
  my $end = sub { analyze(@words) if @words; @words = (); $start = 1; };
  while (1) {
    if ($start && $state eq '' && !@words) {
      my ($blank) = substr($text, $pos) =~ /^([ \t]*)/;
      if (substr($text, $pos + length $blank, 3) =~ /^\[\[[ \t]/) { $pos += length($blank) + 2; skip_test(); $start = 0; next; }
      if (substr($text, $pos + length $blank, 2) eq '((') { $pos += length $blank; skip_arithmetic(); $start = 0; next; }
    }
    if ($close eq '`' && substr($text, $pos) =~ /^[ \t]*`/) { $pos = index($text, '`', $pos) + 1; $end->(); return; }
    my $t = token($close eq '`' ? qr/[;&|()<>`]/ : undef);
    if (!ref $t) {
      if ($t eq '') { $end->(); return; }
      if ($state eq 'redirect') { $state = ''; next; }    # a here-string's or file's word missing: move on
      if ($state eq 'pattern') { $state = '' if $t eq ')'; next; }
      if ($t =~ /^[0-9]*(<<<|<<-|<<|<>|>>|>&|<&|>\||&>>|&>|>|<)$/) { my $op = $1; $state = $op =~ /^<<-?$/ ? "heredoc$op" : "redirect"; next; }
      if ($t eq '(' && $start && !@words) { $subshells++; next; }
      if ($t eq ')') {
        if ($subshells > 0) { $subshells--; $end->(); next; }
        $end->();
        return if $close eq ')';
        next;
      }
      if ($t =~ /^;;&?$|^;&$/) { $end->(); $state = 'pattern'; next; }
      if ($state eq 'for-list' || $state eq 'for') {
        $loops{$loop_var} = [@{ $loops{$loop_var} // [] }, @loop_words] if defined $loop_var;
        ($loop_var, @loop_words) = ();
        $state = '';
      }
      $end->();
      next;
    }
    # a word
    if ($state =~ /^heredoc(<<-?)/) {
      my $d = $t->{value};
      push @heredocs, [$d, $1 eq '<<-'];
      $state = '';
      next;
    }
    if ($state eq 'redirect') { $state = ''; next; }
    if ($state eq 'function') { $functions{$file}{ $t->{value} } = 1; $pending = $t->{value}; $state = ''; next; }
    if ($state eq 'for') {
      if ($t->{value} eq 'in') { $state = 'for-list'; }
      elsif ($t->{value} eq 'do') { $state = ''; }
      else { $loop_var = $t->{value}; }
      next;
    }
    if ($state eq 'for-list') {
      if ($t->{value} eq 'do' && !$t->{dynamic}) { $state = ''; $loops{$loop_var} = [@{ $loops{$loop_var} // [] }, @loop_words]; ($loop_var, @loop_words) = (); next; }
      push @loop_words, $t->{value} unless $t->{dynamic};
      next;
    }
    if ($state eq 'case-word') { $state = 'pattern' if $t->{raw} eq 'in'; next; }
    if ($state eq 'pattern') {
      if ($t->{raw} eq 'esac') { pop @case; $state = ''; $start = 0; }
      next;
    }
    if ($start && !@words) {
      my $w = $t->{raw};
      if ($w eq '{') {
        push @bodies, [$pending, $braces] if defined $pending;
        $braces++;
      }
      undef $pending;
      if ($w eq '}') {
        $braces--;
        pop @bodies if @bodies && $bodies[-1][1] == $braces;
      }
      if ($starts_list{$w}) { next; }
      if ($ends_block{$w}) { pop @case if $w eq 'esac'; $start = 0; next; }
      if ($w eq 'for' || $w eq 'select') {
        if (substr($text, $pos) =~ /^[ \t]*\(\(/) { ($pos) = (index($text, '((', $pos)); skip_arithmetic(); next; }
        $state = 'for';
        next;
      }
      if ($w eq 'case') { push @case, 1; $state = 'case-word'; next; }
      if ($w eq 'function') { $state = 'function'; next; }
      if ($w =~ /^[A-Za-z_][A-Za-z0-9_]*(\[[^]]*\])?\+?=/) { next; }    # an assignment
      if (substr($text, $pos) =~ /^[ \t]*\(\s*\)/) {                    # NAME ( ) { ... }
        $functions{$file}{ $t->{value} } = 1;
        $pending = $t->{value};
        $pos += length $&;
        next;
      }
    }
    push @words, $t;
    $start = 0;
  }
}

sub body { return @bodies ? $bodies[-1][0] : ''; }
sub run { my ($name, $line) = @_; push @runs, [$file, $name, $line, body()] if $name ne '' && $name !~ m{/}; }

# Options taking a value, for the prefixes that run their arguments.
my %prefix_options = (
  exec => 'a', command => '', env => 'uCS', sudo => 'ughpCDrt', nice => 'n', nohup => '',
  timeout => 'sk', xargs => 'adEILnPs', 'xvfb-run' => 'nsefpw',
);

# Notes what a simple command (its words, without assignments and redirections) runs.
sub analyze {
  my @w = @_;
  return unless @w;
  push @mentions, map { [$file, body(), $_->{value}] } grep { !$_->{dynamic} } @w;
  my $c = $w[0];
  if ($c->{dynamic}) {
    if ($c->{raw} =~ /^"?\$\{?([A-Za-z_][A-Za-z0-9_]*)\}?"?$/ && $loops{$1}) { run($_, $c->{line}) for @{ $loops{$1} }; }
    return;
  }
  my $name = $c->{value};
  run($name, $c->{line});
  shift @w;
  if (exists $prefix_options{$name}) {
    my $takes = $prefix_options{$name};
    my $probe = 0;
    while (@w && !$w[0]{dynamic} && $w[0]{value} =~ /^-/) {
      my $o = shift(@w)->{value};
      last if $o eq '--';
      $probe = 1 if $name eq 'command' && $o =~ /^-[vV]$/;
      shift @w if $o =~ /^-([A-Za-z])$/ && index($takes, $1) >= 0 && @w;
    }
    if ($probe) { analyze($_) for @w; return; }
    shift @w while $name eq 'env' && @w && $w[0]{value} =~ /^[A-Za-z_][A-Za-z0-9_]*=/;
    shift @w if $name eq 'timeout' && @w;    # the duration
    analyze(@w);
    return;
  }
  if ($name =~ /^(bash|sh|dash)$/) {
    for my $i (0 .. $#w - 1) { if ($w[$i]{value} eq '-c') { parse_text($w[$i + 1]{value}, $c->{line}); last; } }
    return;
  }
  if ($name eq 'trap' && @w && $w[0]{value} !~ /^-/) { parse_text($w[0]{value}, $c->{line}); return; }
  if ($name eq 'eval' && @w && !grep { $_->{dynamic} } @w) { parse_text(join(' ', map { $_->{value} } @w), $c->{line}); return; }
  if ($name eq 'find') {
    while (@w) {
      my $o = shift(@w)->{value};
      next unless $o =~ /^-(exec|execdir|ok|okdir)$/;
      my @command;
      push @command, shift @w while @w && $w[0]{value} !~ /^[;+]$/;
      analyze(@command);
    }
  }
  if ($name eq 'source' || $name eq '.') {
    $sources{$file}{ $1 } = 1 if @w && $w[0]{value} =~ m{([^/]+)$};
  }
}

# Parses a piece of shell text held in a word (bash -c, trap), its commands noted at the
# word's line.
sub parse_text {
  my ($inner, $line) = @_;
  my @saved = ($text, $pos, [@heredocs]);
  my $mark = @runs;
  ($text, $pos, @heredocs) = ($inner, 0);
  parse_list('');
  $_->[2] = $line for @runs[$mark .. $#runs];
  ($text, $pos) = @saved[0, 1];
  @heredocs = @{ $saved[2] };
}

my %by_name;
for my $f (@ARGV) {
  open my $in, '<', $f or die "$f: $!";
  local $/;
  $text = <$in>;
  close $in;
  ($file, $pos, $braces, @bodies, @heredocs, %loops) = ($f, 0, 0);
  undef $pending;
  $by_name{ ($f =~ m{([^/]+)$})[0] } = $f;
  parse_list('');
}
# The functions a script sees, name => the file that defines it: its own and those of the
# scripts it sources, and theirs.
sub visible {
  my ($f, $seen) = @_;
  return () if $seen->{$f}++;
  my %names;
  for my $s (keys %{ $sources{$f} // {} }) { %names = (%names, visible($by_name{$s}, $seen)) if $by_name{$s}; }
  $names{$_} = $f for keys %{ $functions{$f} // {} };
  return %names;
}
my %sees = map { $_ => { visible($_, {}) } } @ARGV;
# A function's body counts when the function is called, or handed to a command that calls
# it (trap cleanup EXIT, settle NAME CHECK), from the scripts' own lines or from the body
# of a function that counts: its name is a word of a command there.
my %counts;
my @todo = ('');
my %done;
while (@todo) {
  my $body = shift @todo;
  next if $done{$body}++;
  for my $m (@mentions) {
    my ($f, $in, $value) = @$m;
    next unless ($body eq '' && $in eq '') || ($body ne '' && "$f\0$in" eq $body);
    my $defined = $sees{$f}{$value} // next;
    push @todo, "$defined\0$value";
  }
}
my %seen;
for my $r (@runs) {
  my ($f, $name, $line, $in) = @$r;
  next if $sees{$f}{$name};
  next unless $in eq '' || $done{"$f\0$in"};
  print "$name\t$f:$line\n" unless $seen{"$name\t$f:$line"}++;
}
