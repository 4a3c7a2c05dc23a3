// The three intake tests written as a Rust user would write them with the
// standard library alone: libtest runs them (one thread per processor by
// default), std::process starts the CLI named by VOR_EXE on three pipes and
// `output()` drains both streams. The benchmark times new_alarm_intake
// against this peer.
//
//   rustc --edition 2021 -O --test bench/peer_suite.rs -o peer_suite

use std::fs;
use std::io::Write;
use std::path::{Path, PathBuf};
use std::process::{Command, Output, Stdio};
use std::sync::atomic::{AtomicU64, Ordering};
use std::time::{SystemTime, UNIX_EPOCH};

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

/// Runs the command with its input on a thread of its own, as the harness
/// does, and both outputs drained until the child ends.
fn run(mut command: Command, input: Option<&'static str>) -> Output {
    command.stdin(Stdio::piped()).stdout(Stdio::piped()).stderr(Stdio::piped());
    let mut child = command.spawn().unwrap_or_else(|e| panic!("spawn vor: {e}"));
    let stdin = child.stdin.take().unwrap();
    let writer = std::thread::spawn(move || {
        let mut stdin = stdin;
        if let Some(input) = input {
            let _ = stdin.write_all(input.as_bytes());
        }
    });
    let output = child.wait_with_output().unwrap_or_else(|e| panic!("spawn vor: {e}"));
    writer.join().unwrap();
    output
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
