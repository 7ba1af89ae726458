"""run_ai_action figures in the real program against the loopback OpenAI fake (run inside the
test desktop):

    scripts/test-desktop.sh /usr/bin/python3 bench/ai_actions.py [N]

- action: page → core → fake → page round trip of one run_ai_action, against
  - ipc: the same round trip of get_platform (the bridge alone), and
  - http: one POST of the same body to the fake from this process (the network alone);
  the core's own overhead is action − ipc − http.
- concurrent: 20 run_ai_action calls started at once while the page keeps asking get_platform;
  the slowest get_platform answer during the burst shows whether the main thread was blocked.
"""

import json
import os
import statistics
import subprocess
import sys
import time
import urllib.request

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
import webdriver as wd  # noqa: E402

SETTINGS = {"provider": "openai", "model": "gpt-4o-mini", "translateTo": "English"}
ARGS = {"action": "summarize", "input": "The meeting moved to Thursday.", "settings": SETTINGS}

# Times `n` sequential calls of one command in the page; resolves with the list of ms.
_SEQUENTIAL = """
const [command, args, n, done] = arguments;
(async () => {
  const out = [];
  for (let i = 0; i < n; i++) {
    const t = performance.now();
    await window.__PARVELIN__.invoke(command, args);
    out.push(performance.now() - t);
  }
  done(out);
})().catch((e) => done(String(e)));
"""

_BURST = """
const [args, done] = arguments;
(async () => {
  const probes = [];
  let running = true;
  const probe = (async () => {
    while (running) {
      const t = performance.now();
      await window.__PARVELIN__.invoke('get_platform', {});
      probes.push(performance.now() - t);
      await new Promise((r) => setTimeout(r, 5));
    }
  })();
  const t = performance.now();
  await Promise.all(Array.from({ length: 20 }, () => window.__PARVELIN__.invoke('run_ai_action', args)));
  const total = performance.now() - t;
  running = false;
  await probe;
  done({ total, probes });
})().catch((e) => done(String(e)));
"""


def median(xs):
    return statistics.median(xs)


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 50
    fake = subprocess.Popen([sys.executable, os.path.join(REPO, "tests", "fixtures", "fake_openai.py"), "0"],
                            stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
    port = int(fake.stdout.readline())
    os.environ["PARVELIN_OPENAI_BASE_URL"] = f"http://127.0.0.1:{port}"
    app = wd.App.launch()
    try:
        app.session.switch_to(app.main_handle)
        app.wait_bridge()
        app.invoke("set_api_key", {"provider": "openai", "key": "sk-bench"})
        s = app.session
        s.execute_async(_SEQUENTIAL, "run_ai_action", ARGS, 5)  # warm-up
        action = s.execute_async(_SEQUENTIAL, "run_ai_action", ARGS, n)
        ipc = s.execute_async(_SEQUENTIAL, "get_platform", {}, n)
        body = json.dumps({"input": ARGS["input"], "instructions": "x", "model": "gpt-4o-mini"}).encode()
        http = []
        for _ in range(n):
            req = urllib.request.Request(f"http://127.0.0.1:{port}/v1/responses", data=body, method="POST",
                                         headers={"Authorization": "Bearer sk-bench",
                                                  "Content-Type": "application/json"})
            t = time.perf_counter()
            urllib.request.urlopen(req).read()
            http.append((time.perf_counter() - t) * 1000)
        burst = s.execute_async(_BURST, ARGS)
        app.invoke("delete_api_key", {"provider": "openai"})
    finally:
        app.close()
        fake.kill()
    print(f"run_ai_action round trip: median {median(action):.2f} ms (n={n})")
    print(f"get_platform round trip:  median {median(ipc):.2f} ms (bridge alone)")
    print(f"HTTP POST to the fake:    median {median(http):.2f} ms (network alone, Python client)")
    print(f"core's own overhead:      ≈ {median(action) - median(ipc) - median(http):.2f} ms per action")
    probes = burst["probes"]
    print(f"20 concurrent actions:    all answered in {burst['total']:.1f} ms; get_platform during the "
          f"burst: median {median(probes):.2f} ms, slowest {max(probes):.2f} ms (n={len(probes)})")


if __name__ == "__main__":
    main()
