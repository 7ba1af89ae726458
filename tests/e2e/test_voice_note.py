"""A voice note on the real program: opened from the main window's button, the pill records the
test desktop's pipe microphone with a pause, the WAV holds exactly the audio of the recorded spans
when it reaches a loopback OpenAI fake, and the transcript is shown and stored as "voice"."""

import base64
import json
import os
import struct
import time
import unittest

import webdriver as wd
from support import WINDOWS, OpenAiFakeTestCase

TRANSCRIPT = "Fake transcript: the recording reached the test server."
SETTINGS = {"provider": "openai", "model": "gpt-4o-mini", "historyEnabled": True,
            "clipboardClearSeconds": 0}
RATE = 16000


def ramp(n: int, offset=0) -> list[int]:
    return [(i * 37 + offset) % 30000 + 1 for i in range(n)]


def feed(samples: list[int]):
    with open(os.environ["TEST_DESKTOP_MIC_FIFO"], "wb") as mic:
        mic.write(struct.pack(f"<{len(samples)}h", *samples))
    time.sleep(1)  # the pipe source hands written samples on at once


def wav_in(body: bytes) -> bytes:
    """The WAV file inside a multipart upload, cut to the length its RIFF header gives."""
    at = body.find(b"RIFF")
    if at < 0:
        raise AssertionError("no WAV in the upload")
    size = struct.unpack_from("<I", body, at + 4)[0] + 8
    return body[at:at + size]


class VoiceNoteTest(OpenAiFakeTestCase):
    SETTINGS = SETTINGS

    @classmethod
    def setUpClass(cls):
        if not os.environ.get("TEST_DESKTOP_MIC_FIFO"):
            raise unittest.SkipTest("run inside scripts/test-desktop.sh (with its pipe microphone)")
        super().setUpClass()

    def uploads(self) -> list[dict]:
        return self.fake.requests("/v1/audio/transcriptions")

    def in_pill(self, script: str, *args):
        self.switch("voice")
        try:
            return self.app.session.execute(script, *args)
        finally:
            self.switch("main")

    def wait_pill(self, script: str, what: str, timeout=10.0):
        return wd.wait_for(lambda: self.in_pill(script), timeout, 0.1, what=what)

    def click(self, selector: str):
        self.assertTrue(self.in_pill(
            "const b = document.querySelector(arguments[0]); if (!b || b.disabled) return false;"
            " b.click(); return true;", selector), f"no enabled {selector} in the pill")

    def test_recorded_note_is_transcribed_and_stored_as_voice(self):
        self.switch("main")
        voice_button = wd.wait_for(lambda: self.app.session.execute(
            "return [...document.querySelectorAll('button')].find(b => b.getAttribute('aria-label')"
            " === 'Record voice note' && !b.disabled) ?? null"), 10, 0.1,
            what="the main window's voice button, enabled for OpenAI")
        self.app.session.execute("arguments[0].click()", voice_button)
        w = wd.wait_for(lambda: self.x.find(self.app.pid, WINDOWS["voice"][0]), 10, what="the pill")
        self.wait_viewable(w, True)
        self.wait_pill("return !!document.querySelector('.voiceRecordButton')",
                       "the record button (the summon reads the OpenAI setting)")

        self.click(".voiceRecordButton")
        self.wait_pill("return !!document.querySelector('.voiceRecording')", "the recording view")
        self.assertTrue(self.app.invoke("voice_recording_active"))
        before, after = ramp(RATE), ramp(RATE // 4, 5)
        feed(before)
        self.click(".voiceRecording .voiceButton:not(.primary)")  # Pause
        self.wait_pill("return document.querySelector('.voiceLevels')?.classList.contains('paused')",
                       "the paused view")
        self.assertTrue(self.app.invoke("voice_recording_active"))
        feed([-1234] * (RATE // 2))
        self.click(".voiceRecording .voiceButton:not(.primary)")  # Resume
        self.wait_pill("return document.querySelector('.voiceLevels')?.classList.contains('paused') === false",
                       "the recording view again")
        feed(after)
        fed = before + after
        self.click(".voiceRecording .voiceButton.primary")
        self.wait_pill("return document.querySelector('.voiceReview .voiceButton.primary')?.disabled === false",
                       "a recording to transcribe")
        self.assertEqual(self.in_pill("return document.querySelector('[data-testid=voice-duration]').textContent"),
                         "00:01")
        self.assertFalse(self.app.invoke("voice_recording_active"))

        self.click(".voiceReview .voiceButton.primary")
        self.wait_pill("return document.querySelector('[data-testid=voice-text]')?.textContent === arguments[0]"
                       .replace("arguments[0]", json.dumps(TRANSCRIPT)), "the transcript in the pill")

        [upload] = self.uploads()
        self.assertEqual(upload["headers"]["authorization"], "Bearer sk-e2e-test")
        wav = wav_in(base64.b64decode(upload["body_base64"]))
        channels, rate = struct.unpack_from("<HI", wav, 22)
        self.assertEqual((wav[8:12], channels, rate, len(wav)), (b"WAVE", 1, RATE, 44 + 2 * len(fed)))
        self.assertEqual(list(struct.unpack_from(f"<{len(fed)}h", wav, 44)), fed)

        rows = wd.wait_for(lambda: [r for r in self.app.invoke("list_history") if r["source"] == "voice"],
                           5, 0.1, what="the stored voice note")
        self.assertEqual([r["text"] for r in rows], [TRANSCRIPT])
