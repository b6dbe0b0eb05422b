#!/usr/bin/python3
"""Builds long recordings from a diarization set, for checking that the
speaker count holds on long meetings:

    make_long_set.py SET_DIR OUT_DIR

Each recording is one recording of the set played over and over (the same
voices, so the true count is that recording's), plus "joined_58m": the whole
set six times, where speakers are told apart by voice (the manifest's voice
names), so one voice heard in several recordings is one speaker. Writes
WAV (with sox), RTTM and manifest.json files in the scorer's layout.
"""
import json
import os
import subprocess
import sys

LONG = [
    ("two_long_turns_10m", "two_long_turns", 12),
    ("two_long_turns_30m", "two_long_turns", 36),
    ("three_speakers_10m", "three_speakers", 12),
    ("four_speakers_10m", "four_speakers", 11),
    ("single_speaker_10m", "single_speaker", 12),
    ("returning_speaker_10m", "returning_speaker", 9),
]


def main():
    set_dir, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(set_dir, "manifest.json")) as f:
        recordings = {r["id"]: r for r in json.load(f)["recordings"]}

    def turns(rid):
        with open(os.path.join(set_dir, rid + ".rttm")) as f:
            return [(float(x[3]), float(x[4]), x[7]) for x in (line.split() for line in f) if x and x[0] == "SPEAKER"]

    def samples(rid):
        return int(subprocess.check_output(["soxi", "-s", os.path.join(set_dir, rid + ".wav")]))

    def voice(rid, speaker):
        return recordings[rid]["speakers"][speaker]["voice"].replace(" ", "_")

    cases = [(name, [rid] * copies, False) for name, rid, copies in LONG]
    cases.append(("joined_58m", sorted(recordings) * 6, True))
    manifest = []
    for name, parts, by_voice in cases:
        offset, lines, speakers = 0, [], set()
        for rid in parts:
            for start, length, speaker in turns(rid):
                label = voice(rid, speaker) if by_voice else speaker
                speakers.add(label)
                lines.append(f"SPEAKER {name} 1 {offset / 16000 + start:.3f} {length:.3f} <NA> <NA> {label} <NA> <NA>\n")
            offset += samples(rid)
        with open(os.path.join(out, name + ".rttm"), "w") as f:
            f.writelines(lines)
        subprocess.check_call(["sox"] + [os.path.join(set_dir, rid + ".wav") for rid in parts] +
                              [os.path.join(out, name + ".wav")])
        manifest.append({"id": name, "rttm": name + ".rttm", "duration_s": offset / 16000,
                         "num_speakers": len(speakers)})
    with open(os.path.join(out, "manifest.json"), "w") as f:
        json.dump({"recordings": manifest}, f, indent=1)


if __name__ == "__main__":
    main()
