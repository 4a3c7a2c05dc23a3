// The peer's three intake tests as a careful Rust user would guard them,
// with the standard library alone: the CLI starts in a process group of its
// own, each output is read on a thread of its own, and once the CLI has
// exited its outputs get a grace of a second to end before the whole group
// is killed, so that a helper the CLI left behind neither hangs the test nor
// outlives it (one that calls setsid escapes the group). The benchmark times
// new_alarm_intake against this peer and the plain one in one run.
//
//   rustc --edition 2021 -O --test bench/guarded_peer_suite.rs -o guarded_peer_suite

use std::fs;
use std::io::{Read, Write};
use std::os::unix::process::CommandExt;
use std::path::{Path, PathBuf};
use std::process::{Command, Output, Stdio};
use std::sync::atomic::{AtomicU64, Ordering};
use std::sync::mpsc;
use std::time::{Duration, Instant, SystemTime, UNIX_EPOCH};

const LIVE_AGENT_IDS: &str = r#"{"ids":[],"last_used":""}"#;

/// A fresh directory in the system's temporary directory, removed with all
/// it holds when dropped.
struct TempDir(PathBuf);

impl TempDir {
    fn new() -> TempDir {
        static COUNTER: AtomicU64 = AtomicU64::new(0);
        let seed = SystemTime::now().duration_since(UNIX_EPOCH).unwrap().as_nanos() as u64
            ^ (std::process::id() as u64) << 32
            ^ COUNTER.fetch_add(1, Ordering::Relaxed).wrapping_mul(0x9e37_79b9_7f4a_7c15);
        const CHARS: &[u8] = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        let mut state = seed | 1;
        for _ in 0..65536 {
            let mut name = String::from(".tmp");
            for _ in 0..6 {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                name.push(CHARS[(state % CHARS.len() as u64) as usize] as char);
            }
            let path = std::env::temp_dir().join(name);
            match fs::create_dir(&path) {
                Ok(()) => return TempDir(path),
                Err(e) if e.kind() == std::io::ErrorKind::AlreadyExists => continue,
                Err(e) => panic!("create {}: {}", path.display(), e),
            }
        }
        panic!("too many temporary files exist in {}", std::env::temp_dir().display());
    }

    fn path(&self) -> &Path {
        &self.0
    }
}

impl Drop for TempDir {
    fn drop(&mut self) {
        let _ = fs::remove_dir_all(&self.0);
    }
}

fn cli_path() -> PathBuf {
    PathBuf::from(std::env::var_os("VOR_EXE").expect("VOR_EXE names the vor to run"))
}

fn sandboxed_cli_command(home: &Path) -> Command {
    let claude = home.join(".claude");
    fs::create_dir_all(&claude).unwrap();
    let cli = cli_path();
    let p = cli.to_string_lossy().replace('\\', "/");
    let settings = format!(r#"{{"env":{{"VOR":"{p}","LIVE":"{p} live"}},"hooks":{{}}}}"#);
    fs::write(claude.join("settings.json"), settings).unwrap();
    fs::write(claude.join("LIVE_AGENT_IDS.json"), LIVE_AGENT_IDS).unwrap();
    let rix = home.join("rix");
    fs::create_dir_all(&rix).unwrap();
    let mut command = Command::new(cli);
    command.env("HOME", home).env("USERPROFILE", home).env("RIX_HOME", &rix);
    command
}

/// How long the outputs may stay open once the CLI has exited, and again once
/// its group has been killed.
const GRACE: Duration = Duration::from_secs(1);

const SIGKILL: i32 = 9;
const ESRCH: i32 = 3;

extern "C" {
    // The C library's kill(2); std can signal only a child it started, not a
    // process group.
    fn kill(pid: i32, sig: i32) -> i32;
}

/// Waits until `deadline` for the readers' results, filling the empty slots.
fn collect(
    results: &mpsc::Receiver<(usize, std::io::Result<Vec<u8>>)>,
    streams: &mut [Option<Vec<u8>>; 2],
    deadline: Instant,
) {
    while streams.iter().any(Option::is_none) {
        match results.recv_timeout(deadline.saturating_duration_since(Instant::now())) {
            Ok((index, read)) => {
                streams[index] = Some(read.unwrap_or_else(|e| panic!("read vor's output: {e}")));
            }
            Err(_) => return,
        }
    }
}

/// Runs the command in a process group of its own, its input written on a
/// thread of its own and each output read on another; once it has exited,
/// waits up to the grace for both outputs to end, then kills its group.
fn run(mut command: Command, input: Option<&'static str>) -> Output {
    command.stdin(Stdio::piped()).stdout(Stdio::piped()).stderr(Stdio::piped()).process_group(0);
    let mut child = command.spawn().unwrap_or_else(|e| panic!("spawn vor: {e}"));
    let group = child.id() as i32;
    let stdin = child.stdin.take().unwrap();
    let writer = std::thread::spawn(move || {
        let mut stdin = stdin;
        if let Some(input) = input {
            let _ = stdin.write_all(input.as_bytes());
        }
    });
    let (sender, results) = mpsc::channel();
    let outputs: [Box<dyn Read + Send>; 2] =
        [Box::new(child.stdout.take().unwrap()), Box::new(child.stderr.take().unwrap())];
    for (index, mut output) in outputs.into_iter().enumerate() {
        let sender = sender.clone();
        std::thread::spawn(move || {
            let mut bytes = Vec::new();
            let read = output.read_to_end(&mut bytes).map(|_| bytes);
            let _ = sender.send((index, read));
        });
    }
    drop(sender);
    let status = child.wait().unwrap_or_else(|e| panic!("wait for vor: {e}"));
    let mut streams = [None, None];
    collect(&results, &mut streams, Instant::now() + GRACE);
    // The CLI is reaped, but its group lives on while anything is left in it.
    // Once the group is empty its number is free again, and a process made
    // since and leading a group of its own would get the signal: a careful
    // user takes that risk, std offering no wait that leaves the child
    // unreaped.
    if unsafe { kill(-group, SIGKILL) } != 0 {
        let error = std::io::Error::last_os_error();
        if error.raw_os_error() != Some(ESRCH) {
            panic!("kill vor's process group {group}: {error}");
        }
    }
    collect(&results, &mut streams, Instant::now() + GRACE);
    writer.join().unwrap();
    let [stdout, stderr] = streams.map(|bytes| {
        bytes.unwrap_or_else(|| panic!("vor's output stayed open after its process group {group} was killed"))
    });
    Output { status, stdout, stderr }
}

#[test]
fn message_file_body_accepted() {
    let home = TempDir::new();
    let message_file = home.path().join("msg.txt");
    fs::write(&message_file, "reminder from file\n").unwrap();
    let mut command = sandboxed_cli_command(home.path());
    command.args(["new-alarm", "test-id", "+1h", "--message-file"]).arg(&message_file);
    let output = run(command, None);
    let err = String::from_utf8_lossy(&output.stderr);
    assert!(output.status.success(), "expected success; status={} stderr={}", output.status, err);
    assert!(err.contains("NEW-ALARM-SCHEDULED"), "expected scheduled status; stderr={err}");
}

#[test]
fn positional_mangled_body_rejected() {
    let home = TempDir::new();
    let mut command = sandboxed_cli_command(home.path());
    command.args(["new-alarm", "test-id", "+1h", "--", "C:/Program Files/Git/jub-plan-phase 19"]);
    let output = run(command, None);
    let err = String::from_utf8_lossy(&output.stderr);
    assert!(!output.status.success(), "expected non-zero exit; stderr={err}");
    assert!(
        err.contains("MSYS-mangled") || err.contains("NEW-ALARM-INVALID"),
        "expected rejection diagnostic; stderr={err}"
    );
}

#[test]
fn stdin_body_accepted() {
    let home = TempDir::new();
    let mut command = sandboxed_cli_command(home.path());
    command.args(["new-alarm", "test-id", "+1h"]);
    let output = run(command, Some("stdin reminder body"));
    let err = String::from_utf8_lossy(&output.stderr);
    let out = String::from_utf8_lossy(&output.stdout);
    assert!(
        output.status.success(),
        "expected success; status={} stdout={} stderr={}",
        output.status,
        out,
        err
    );
    assert!(err.contains("NEW-ALARM-SCHEDULED"), "expected scheduled status; stderr={err}");
}
