#!/usr/bin/env perl
# Prints the case table of support/windows_case.cpp from the Unicode
# Character Database that Perl carries (Unicode::UCD, Unicode 14.0 in Perl
# 5.36): each BMP code point with a simple uppercase mapping whose simple
# lowercase mapping leads back to it, as runs of code points that share a
# delta, one after another or every other one.
#   perl scripts/windows-case-table.pl           print the table
#   perl scripts/windows-case-table.pl --check   compare it with the one in
#                                                support/windows_case.cpp
use strict;
use warnings;
use FindBin;
use Unicode::UCD qw(charinfo);

my $version = Unicode::UCD::UnicodeVersion();
die "windows-case-table: Perl carries Unicode $version, the table is made from 14.0.0\n"
  unless $version eq '14.0.0';

my %delta;
for my $cp (0 .. 0xFFFF) {
    my $info = charinfo($cp) or next;
    next if $info->{upper} eq '';
    my $upper = hex $info->{upper};
    next if $upper > 0xFFFF;
    my $back = charinfo($upper);
    next unless $back && $back->{lower} ne '' && hex($back->{lower}) == $cp;
    $delta{$cp} = $upper - $cp;
}

# A run starts at a mapped code point and takes the next mapped one when it
# has the same delta and stands one or two further on; it goes on with that
# stride for as long as the next mapped code point keeps both.
my @mapped = sort { $a <=> $b } keys %delta;
my @ranges;
my $i = 0;
while ($i < @mapped) {
    my ($first, $last, $stride) = ($mapped[$i], $mapped[$i], 1);
    my $j = $i + 1;
    if ($j < @mapped && $delta{$mapped[$j]} == $delta{$first} && $mapped[$j] - $first <= 2) {
        $stride = $mapped[$j] - $first;
        while ($j < @mapped && $mapped[$j] == $last + $stride && $delta{$mapped[$j]} == $delta{$first}) {
            $last = $mapped[$j++];
        }
    }
    push @ranges, sprintf('{0x%04X, 0x%04X, %d, %d}', $first, $last, $delta{$first}, $stride);
    $i = $j;
}

if (@ARGV && $ARGV[0] eq '--check') {
    my $source = "$FindBin::Bin/../support/windows_case.cpp" =~ s{/scripts/\.\./}{/}r;
    open my $in, '<', $source or die "windows-case-table: $source: $!\n";
    my $text = do { local $/; <$in> };
    my ($count, $body) = $text =~ /std::array<Range, (\d+)> ranges\{\{(.*?)\}\};/s
      or die "windows-case-table: no table in $source\n";
    my @held = $body =~ /(\{0x[0-9A-F]{4}, 0x[0-9A-F]{4}, -?\d+, \d\})/g;
    if ("@held" ne "@ranges" || $count != @ranges) {
        die "windows-case-table: the table in $source differs from Unicode $version; regenerate it\n";
    }
    print "windows-case-table: the table in $source holds Unicode ${version}'s mapping (${\ scalar @ranges} runs)\n";
    exit 0;
}

print "constexpr std::array<Range, ${\ scalar @ranges}> ranges{{\n";
print "    $_,\n" for @ranges;
print "}};\n";
