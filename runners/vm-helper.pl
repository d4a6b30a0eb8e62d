# vm-run's helper, run by the machine's first program through the host's perl, the one tool
# there that gives a child's status and signal apart: runs the program of /run/vm/arguments
# with /run/vm/environment in /run/vm/directory, its streams on the machine's ports but for
# those /run/vm/closed names, and writes how it ended into /run/vm/status.
use strict;
use warnings;
use POSIX ();
my $dir = '/run/vm';
sub words {
    open(my $file, '<', "$dir/$_[0]") or die "$_[0]: $!";
    local $/ = "\0";
    my @words = <$file>;
    chomp @words;
    return @words;
}
sub report {
    open(my $file, '>', "$dir/$_[0]") or die "$_[0]: $!";
    print $file "$_[1]\n";
    close($file) or die "$_[0]: $!";
}
sub done {
    report('status', $_[0]);
    exit 0;
}
# The child's own failures, before the program runs: the parent says them in its stead.
sub failed {
    report('failure', "error $_[0]");
    POSIX::_exit(127);
}
my @command = words('arguments');
my %environment = map { split(/=/, $_, 2) } words('environment');
open(my $file, '<', "$dir/directory") or die;
chomp(my $directory = <$file>);
open($file, '<', "$dir/closed") or die;
my %closed = map { chomp; ($_ => 1) } <$file>;
my %name = (0 => 'stdin', 1 => 'stdout', 2 => 'stderr');
my $pid = fork();
done("error fork: $!") unless defined $pid;
if ($pid == 0) {
    %ENV = %environment;
    chdir($directory) or failed("cannot enter $directory in the machine: $!");
    # The first program's console holds 0, 1 and 2 until every port is open, so that no port
    # lands on a stream that is to stay closed.
    my %port;
    for my $fd (grep { !$closed{$_} } 0, 1, 2) {
        $port{$fd} = POSIX::open("/run/ports/$name{$fd}", $fd ? POSIX::O_WRONLY : POSIX::O_RDONLY);
        failed("cannot open the port of $name{$fd}: $!") unless defined $port{$fd};
    }
    for my $fd (0, 1, 2) {
        if ($closed{$fd}) {
            POSIX::close($fd);
        } else {
            POSIX::dup2($port{$fd}, $fd) == $fd or failed("dup2: $!");
            POSIX::close($port{$fd});
        }
    }
    {
        no warnings 'exec';
        exec { $command[0] } @command;
    }
    failed("cannot run $command[0] in the machine: $!");
}
waitpid($pid, 0) == $pid or done("error waitpid: $!");
if (open(my $failure, '<', "$dir/failure")) {
    chomp(my $why = <$failure>);
    done($why);
}
done(POSIX::WIFSIGNALED($?) ? 'signal ' . POSIX::WTERMSIG($?) : 'exit ' . POSIX::WEXITSTATUS($?));
