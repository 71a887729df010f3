#!/usr/bin/python3
"""Loss resilience of the real client against the agent emulator.

For every FEC mode (XOR parity only, XOR + a fixed number of fountain
symbols, adaptive fountain symbols) and every loss pattern (random datagram
loss of 0, 1, 2, 5, 10, 20 %, and random 2-datagram bursts), the real
`orvanta` streams a moving textured 720p60 H.264 picture at 10 Mbit/s from
`ov-agent-sim` for a few seconds under a private Xvfb, and the figures are
taken from both sides:

  delivered  frames that reached the client's decoder / frames sent
             (the decoder's "decoded N frames" at shutdown), counted from the
             first 100 ms window in which the client decoded a frame (start-up
             on a busy machine is not what this measures; the frames sent
             before it are shown apart)
  presented  frames the renderer presented / frames sent, the same way
  stalls/min runs of 100 ms statistics windows in which the client decoded
             nothing, between windows with frames, per minute of streaming
  kf req/min keyframe requests the agent received once frames were flowing
             (request_idr and keyframe-request input events), per minute

It prints a Markdown table and writes a PNG plot (matplotlib, else gnuplot).
Not part of the test suite: run it by hand after building.

    /usr/bin/python3 bench/loss_resilience.py [--build build] [--frames 300] [--out loss.png]
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from harness import Proc, Xvfb, free_session_port, wait_until  # noqa: E402

TOKEN = "loss-token"
LOSSES = [0, 1, 2, 5, 10, 20]
BURST_LOSSES = [2, 5, 10]
MODES = {
    "xor": [],
    "xor+fountain4": ["--video-fountain", "4"],
    "adaptive": ["--video-fec-mode", "adaptive", "--video-split-small"],
}


def loss_args(pct, burst):
    if pct == 0:
        return []
    p = pct / 100.0
    if burst:
        # Bursts of 2 starting at random: about the same share of datagrams lost.
        return ["--video-burst-len", "2", "--video-burst-chance", "%.5f" % (p / 2)]
    return ["--video-loss", "%.4f" % p]


def read_log(path):
    if not os.path.exists(path):
        return ""
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def number_after(log, prefix, suffix):
    at = log.rfind(prefix)
    if at < 0:
        return None
    rest = log[at + len(prefix):]
    return int(rest[:rest.find(suffix)])


def one_run(build, x, mode, pct, burst, frames_to_send, seed, width=1280, height=720):
    tmp = tempfile.mkdtemp(prefix="ov-loss-")
    port = free_session_port()
    env = x.env()
    env.update({"OV_LOG_DIR": tmp, "HOME": tmp, "SDL_AUDIODRIVER": "dummy"})
    sim = os.path.join(build, "tools", "agent_sim", "ov-agent-sim")
    client = os.path.join(build, "src", "orvanta")
    agent = Proc([sim, "--port", str(port), "--token", TOKEN, "--picture", "textured", "--codec", "0",
                  "--width", str(width), "--height", str(height), "--fps", "60", "--bitrate", "10000",
                  "--video-report-frames", "--video-frames", str(frames_to_send), "--video-start-delay", "1500", "--video-seed", str(seed), *MODES[mode], *loss_args(pct, burst)],
                 env=env)
    procs = [agent]
    try:
        if not wait_until(lambda: agent.events("listening"), 10):
            raise RuntimeError("agent did not start")
        cl = Proc([client, "--host", "127.0.0.1", "--port", str(port), "--token", TOKEN, "--width", str(width),
                   "--height", str(height), "--fps", "60", "--bitrate", "10000", "--codec", "h264"], env=env)
        procs.append(cl)
        log_path = os.path.join(tmp, "launcher.log")
        if not wait_until(lambda: agent.events("video_frame"), 20):
            raise RuntimeError("no video frames\n" + read_log(log_path)[-2000:])
        t0 = time.monotonic()
        # The emulator stops after its frames; the last ones get time to land.
        if not wait_until(lambda: agent.events("video_done"), frames_to_send / 10 + 30):
            raise RuntimeError("the emulator did not finish its frames")
        elapsed = time.monotonic() - t0
        # The client may lag behind on a busy machine (and stall for a while
        # in between): stop it only once it has decoded nothing for 1.5 s.
        done_at = len(agent.events("stats"))

        def idle():
            tail = agent.events("stats")[done_at:]
            return len(tail) >= 15 and all(e.get("decoded_fps", 0) == 0 for e in tail[-15:])

        wait_until(idle, 30)
        cl.proc.send_signal(signal.SIGINT)
        cl.wait(30)
        agent.stop()
        log = read_log(log_path)
        frames = agent.events("video_frame")
        # Steady state only: on a busy machine the client may take a while
        # to decode its first frame, which says nothing about FEC. Frames
        # count from the first statistics window in which the client decoded
        # something; the frames of that window are taken off its total.
        events = []
        for line in agent.lines():
            try:
                e = json.loads(line)
            except ValueError:
                continue
            if isinstance(e, dict):
                events.append(e)
        first_live = next((i for i, e in enumerate(events)
                           if e.get("event") == "stats" and e.get("decoded_fps", 0) > 0), None)
        # (A run in which nothing is ever decoded counts all its frames.)
        sent = sum(1 for e in events[first_live + 1 if first_live is not None else 0:]
                   if e.get("event") == "video_frame")
        startup = len(frames) - sent
        first_window = round(events[first_live]["decoded_fps"] * 0.1) if first_live is not None else 0
        decoded = max(0, (number_after(log, "FfmpegDecoder: shutdown (decoded ", " frames)") or 0) - first_window)
        presented = max(0, (number_after(log, "GlRenderer: shutdown (", " frames presented)") or 0) - first_window)
        # A stall: one or more 100 ms windows without a decoded frame between
        # windows with frames (the idle tail after the last frame is not one).
        stalls, in_stall, started = 0, False, False
        for e in agent.events("stats"):
            if e.get("decoded_fps", 0) > 0:
                if in_stall:
                    stalls += 1
                started, in_stall = True, False
            elif started:
                in_stall = True
        # Keyframe requests once frames flow (the initial ones do not count).
        requests, flowing, kind7 = 0, False, set()
        for line in agent.lines():
            try:
                e = json.loads(line)
            except ValueError:
                continue
            if not isinstance(e, dict):
                continue
            flowing = flowing or e.get("event") == "video_frame"
            if not flowing:
                continue
            if e.get("event") == "request_idr":
                requests += 1
            elif e.get("event") == "input" and e.get("kind") == 7 and e.get("seq") not in kind7:
                kind7.add(e.get("seq"))  # sent twice: one request
                requests += 1
        client_loss = [e.get("packet_loss_pct", 0.0) for e in agent.events("stats")]
        symbols = sum(f.get("symbols", 0) for f in frames)
        datagrams = sum(f.get("sent", 0) + f.get("lost", 0) for f in frames)
        lost = sum(f.get("lost", 0) for f in frames)
        minutes = max(elapsed, 1e-3) / 60.0
        return {
            "mode": mode, "loss": pct, "burst": burst, "sent": sent, "decoded": decoded, "presented": presented,
            "delivered_pct": min(100.0, 100.0 * decoded / sent) if sent else 0.0,
            "presented_pct": min(100.0, 100.0 * presented / sent) if sent else 0.0,
            "startup_frames": startup,
            "stalls_per_min": stalls / minutes, "requests_per_min": requests / minutes,
            "fec_overhead_pct": 100.0 * symbols / max(1, datagrams - symbols),
            "measured_loss_pct": 100.0 * lost / max(1, datagrams),
            "client_loss_pct": sum(client_loss) / len(client_loss) if client_loss else 0.0,
            "seconds": elapsed,
        }
    finally:
        for p in reversed(procs):
            p.stop()
        shutil.rmtree(tmp, ignore_errors=True)


def table(rows):
    out = ["| FEC mode | loss | pattern | frames sent | delivered / sent | presented / sent | stalls > 100 ms / min "
           "| keyframe requests / min | fountain symbols / data packets | datagrams dropped by the emulator "
           "| data-packet loss seen by the client | frames before the first decoded one |",
           "|---|---|---|---|---|---|---|---|---|---|---|---|"]
    for r in rows:
        out.append("| %s | %d %% | %s | %d | %.1f %% | %.1f %% | %.1f | %.1f | %.1f %% | %.1f %% | %.1f %% | %d |" % (
            r["mode"], r["loss"], "2-datagram bursts" if r["burst"] else "random", r["sent"], r["delivered_pct"],
            r["presented_pct"], r["stalls_per_min"], r["requests_per_min"], r["fec_overhead_pct"],
            r["measured_loss_pct"], r["client_loss_pct"], r["startup_frames"]))
    return "\n".join(out)


def plot(rows, path, size):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return plot_gnuplot(rows, path)
    fig, axes = plt.subplots(1, 2, figsize=(12, 4.5))
    for burst, ax in zip((False, True), axes):
        for mode in MODES:
            pts = sorted((r["loss"], r["delivered_pct"]) for r in rows if r["mode"] == mode and r["burst"] == burst)
            if pts:
                ax.plot([p[0] for p in pts], [p[1] for p in pts], marker="o", label=mode)
        ax.set_title("2-datagram bursts" if burst else "random loss")
        ax.set_xlabel("datagram loss (%)")
        ax.set_ylabel("frames delivered to the decoder / sent (%)")
        ax.set_ylim(0, 101)
        ax.grid(True, alpha=0.3)
        ax.legend()
    fig.suptitle("Orvanta client vs ov-agent-sim, %s H.264 60 fps 10 Mbit/s, moving textured picture" % size)
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    return True


def plot_gnuplot(rows, path):
    if not shutil.which("gnuplot"):
        print("neither matplotlib nor gnuplot: no plot written", file=sys.stderr)
        return False
    tmp = tempfile.mkdtemp(prefix="ov-plot-")
    plots = []
    for mode in MODES:
        data = os.path.join(tmp, mode + ".dat")
        with open(data, "w") as f:
            for r in sorted((r for r in rows if r["mode"] == mode and not r["burst"]), key=lambda r: r["loss"]):
                f.write("%d %.2f\n" % (r["loss"], r["delivered_pct"]))
        plots.append("'%s' using 1:2 with linespoints title '%s'" % (data, mode))
    script = ("set terminal png size 800,500\nset output '%s'\nset xlabel 'random datagram loss (%%)'\n"
              "set ylabel 'frames delivered / sent (%%)'\nset yrange [0:101]\nplot %s\n" % (path, ", ".join(plots)))
    subprocess.run(["gnuplot"], input=script, text=True, check=True)
    shutil.rmtree(tmp, ignore_errors=True)
    return True


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    ap.add_argument("--frames", type=int, default=300, help="frames the emulator sends per run (60 per second)")
    ap.add_argument("--out", default="loss_resilience.png")
    ap.add_argument("--json", default="", help="also write the rows to this file")
    ap.add_argument("--size", default="1280x720",
                    help="picture size; at the same 10 Mbit/s a smaller picture has frames of as many packets "
                         "but costs the machine less to encode, decode and draw")
    ap.add_argument("--modes", default=",".join(MODES))
    ap.add_argument("--losses", default=",".join(map(str, LOSSES)))
    ap.add_argument("--burst-losses", default=",".join(map(str, BURST_LOSSES)))
    args = ap.parse_args()
    x = Xvfb()
    rows = []
    try:
        runs = [(m, int(p), False) for m in args.modes.split(",") for p in args.losses.split(",") if p]
        runs += [(m, int(p), True) for m in args.modes.split(",") for p in args.burst_losses.split(",") if p]
        for i, (mode, pct, burst) in enumerate(runs):
            w, h = (int(v) for v in args.size.split("x"))
            r = one_run(args.build, x, mode, pct, burst, args.frames, seed=100 + i, width=w, height=h)
            rows.append(r)
            print("%-14s %2d%% %-6s sent %4d delivered %5.1f%% presented %5.1f%% stalls/min %5.1f kf req/min %5.1f"
                  % (mode, pct, "burst" if burst else "random", r["sent"], r["delivered_pct"], r["presented_pct"],
                     r["stalls_per_min"], r["requests_per_min"]), flush=True)
    finally:
        x.stop()
    rows.sort(key=lambda r: (r["burst"], list(MODES).index(r["mode"]), r["loss"]))
    print()
    print(table(rows))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(rows, f, indent=1)
    if plot(rows, args.out, args.size):
        print("\nplot: " + args.out)


if __name__ == "__main__":
    main()
