#!/usr/bin/python3
"""The wake-word benchmark's audio, made once into CACHE (skipped when CACHE holds a cache
made the same way): espeak-ng, flite and festival speak, sox resamples, changes speed and
pitch, adds a room and makes the noises, numpy mixes at a given SNR.

Speakers: every espeak-ng English voice (the eight built-in ones; the MBROLA voices need
their own databases and are left out) and every variant, each variant on one of the eight
voices in turn. Even-numbered speakers are the model's, odd-numbered ones are never seen by
it. Each speaker says the phrase at three speeds and two pitches; the model is built from
the model speakers' phrase at the default speed and pitch (a rendering the tests do not
use) and calibrated on sentences that are not among the held-out ones.

Voices made from recordings of real speakers (flite's and festival's, Debian's packages)
stand in for people: espeak-ng is a formant synthesiser and all its voices share its sound.
They are split by speaker (flite's kal and kal16 and festival's kal diphones are one
speaker, flite's slt and festival's slt HTS voice another): the model speakers' voices
(kal, rms) give calibration sentences, the others are never heard before the test. Each
voice says the phrase at three speeds and two pitches, each dry and in a room (sox reverb),
clean and in pink noise at 20 and 10 dB (groups rec_model_* and rec_unseen_*), and reads
the held-out sentences (stream rec-sentences). The model speakers' voices read the
calibration sentences for the keyphrase search's threshold; the template spotter's model
stays on espeak-ng's voices (built from recorded voices too, its threshold rose and it
found 0.37 rather than 0.86 of the unseen espeak-ng voices' phrases, and still none of
the recorded voices').

Files are 16 kHz mono 16-bit little-endian samples. manifest.txt has one line a file:
  model FILE                    a phrase recording the model is built from
  calibration FILE              a calibration sentence
  calibration_voices N          how many voices read the calibration sentences (in runs)
  rec_calibration FILE          a calibration sentence by a recorded-speech model speaker
  phrase GROUP FILE             a test phrase (GROUP: model|unseen _ clean|snr20|snr10|snr5,
                                or rec_model|rec_unseen _ clean|snr20|snr10)
  stream GROUP FILE             non-phrase audio (silence, noise, hum, held-out sentences); a
                                GROUP named on several lines is all of them (the long groups)

The long sentence groups (rec-long-model|rec-long-unseen - clean|snr20|snr10): 157
sentences, many near-misses of the phrase, read by every recorded voice at two renderings
(speed, pitch, room) in each noise, over 3 hours for each speaker group; the calibration
speakers' group may set thresholds, the held-out speakers' only measures.

Usage: wake_word_audio.py CACHE
"""
import concurrent.futures
import fcntl
import os
import shutil
import subprocess
import sys

PHRASE = 'hey panel'
VOICES = ['en-us', 'en-gb', 'en-gb-scotland', 'en-gb-x-gbclan', 'en-gb-x-rp', 'en-gb-x-gbcwmd', 'en-029',
          'en-us-nyc']
SPEEDS = [140, 175, 210]
PITCHES = [35, 65]
SNRS = [20, 10, 5]
RATE = 16000
STREAM_SECONDS = 600
LEVELS_DBFS = [-60, -40, -20]
# Held-out sentences: the first 12 share a word or a sound with the phrase.
HELD_OUT = [
    'Hey Daniel, are you coming to dinner tonight?',
    'The panel is hot after a day in the sun.',
    'Hey, can you pass me the salt?',
    'The solar panels on the roof need cleaning.',
    'Put the pan on the stove and heat the oil.',
    'Hay fever makes the spring difficult for him.',
    'The channel was changed in the middle of the film.',
    'She wore a flannel shirt to the barbecue.',
    'Hey there, the parcel has arrived.',
    'The panelist asked a difficult question.',
    'A flat panel display hangs on the wall.',
    'Hey, pan the camera a little to the left.',
    'The washing machine finished an hour ago.',
    'Switch off the lights in the garden at midnight.',
    'Tomorrow it will rain in the north of the country.',
    'The children are playing football in the yard.',
    'Lock the front door when you go out.',
    'Turn the volume down, the baby is sleeping.',
    'The dishwasher needs a new filter.',
    'What time does the bakery open on Sunday?',
    'The thermostat in the hall shows nineteen degrees.',
    'Close the curtains in the bedroom, please.',
    'The garage door has been open all afternoon.',
    'We are out of milk and bread again.',
    'Start the robot vacuum in the living room.',
    'The alarm will be armed at ten in the evening.',
    'My sister is visiting us next weekend.',
    'The water heater makes a strange noise.',
    'Please read me the news from this morning.',
    'How long will the oven take to warm up?',
    'The blinds in the office stay down in summer.',
    'Call the plumber about the leaking tap.',
    'The doorbell camera shows a delivery van.',
    'Dim the lights to half for the movie.',
    'The fridge door was left open overnight.',
    'There is a meeting at nine about the budget.',
    'Water the tomatoes in the greenhouse tonight.',
    'The cat is sleeping on the sofa again.',
    'Open the window in the bathroom for ten minutes.',
    'Set an alarm for half past six tomorrow.',
    'The boiler needs a service before the winter.',
    'Is there any coffee left in the kitchen?',
    'The neighbours are having a party on Friday.',
    'Remind me to buy batteries for the smoke alarm.',
]
CALIBRATION = [
    'The kitchen lights are still on in the evening.',
    'Please turn the heating down a little before you leave.',
    'A panoramic view of the river opens from the terrace.',
    'Okay, the pantry is stocked with rice and beans.',
    'Hey Peter, the panel by the entrance shows the weather.',
    'Hey, the plan for the panel meeting has changed.',
    'They sell pans and kettles at the market.',
    'A handy channel for the weather and the news.',
    'Paddling across the lake took most of the afternoon.',
    'Remind me to water the plants on Saturday morning.',
    'Hello, say the name of the room you want.',
    'A pale petal fell on the table.',
]
# Sentences that begin with "hey" or share sounds with "panel", read by the recorded voices
# on top of the held-out ones.
HELD_OUT_REC = HELD_OUT + [
    'Hey Pamela, the kettle has boiled.',
    'Hey, Paul, can you open the garage?',
    'Hey, the tunnel is closed tonight.',
    'Hey, that flannel is mine.',
    'Hey, pay the man at the door.',
    'The kennel needs a new roof.',
    'A funnel and a pan are in the drawer.',
    'The panel van is parked outside.',
    'Hey, panic is not going to help.',
    'Her name is Penelope, not Pamela.',
    'The candle burned down in the hall.',
    'Hey mom, the pantry door is stuck.',
]
SENTENCE_VOICES = VOICES  # every voice reads the held-out sentences
CALIBRATION_VOICES = ['en-us', 'en-gb-x-rp', 'en-029', 'en-gb-scotland']

# Voices made from recorded speech: (speaker, synthesiser, voice). Speakers kal and rms are
# the calibration's, slt, awb and ked are never heard by it.
RECORDED = [
    ('kal', 'flite', 'kal16'),
    ('kal', 'festival', 'kal_diphone'),
    ('rms', 'flite', 'rms'),
    ('kal', 'flite', 'kal'),
    ('slt', 'flite', 'slt'),
    ('slt', 'festival', 'cmu_us_slt_arctic_hts'),
    ('awb', 'flite', 'awb'),
    ('ked', 'festival', 'ked_diphone'),
]
MODEL_SPEAKERS = ('kal', 'rms')
# The recorded voices that read the calibration sentences (one run each, as espeak-ng's).
REC_CALIBRATION_VOICES = [v for v in RECORDED[:3]]
# Speed (tempo factor) and pitch (cents) of each recorded rendering, each dry and in a room.
REC_SPEEDS = [0.85, 1.0, 1.2]
REC_PITCHES = [-200, 200]
REC_SNRS = [20, 10]
ROOM = ['reverb', '40', '50', '70']  # reverberance %, high-frequency damping %, room scale %

# The long sentence groups: many sentences, near-misses first ("hey" and a name, "panel",
# words that rhyme with it, "pay the channel"), then ordinary household talk. Each recorded
# voice reads every one, in clean audio and in pink noise at 20 and 10 dB, each time at two
# of the 18 renderings (three speeds, three pitches, dry or in a room). Split by speaker as
# the phrases: the model speakers' voices give the calibration group (thresholds may be set
# on it), the others the held-out group (only measured).
LONG_SENTENCES = HELD_OUT_REC + [
    'Hey.',
    'Hey!',
    'Hey Daniel.',
    'Hey, Daniel!',
    'Hey Pamela.',
    'Hey Michael.',
    'Hey Angela, dinner is ready.',
    'Hey Nathaniel, where are you?',
    'Hey Emmanuel.',
    'Hey Hannah, hand me the pan.',
    'Hey Paolo, play the channel.',
    'Hey Campbell.',
    'Hey, Daniel, pay the channel.',
    'Pay the channel.',
    'Pay the channel, please.',
    'Panel.',
    'The panel.',
    'A panel.',
    'Panel on.',
    'The panel is hot today.',
    'The panel is hot today, hey.',
    'The panel is off.',
    'Check the panel.',
    'Clean the panel, hey.',
    'Hey, the panel.',
    'Hey, a panel.',
    'Hey, that panel.',
    'Hey Paddy.',
    'Hey, pedal faster.',
    'Hey, paddle harder.',
    'Hey, pass the petal.',
    'Hey, Pete, pull the handle.',
    'Hey, Penny, bring the flannel.',
    'Hay bales and a panel fence.',
    'A day on the canal.',
    'They painted the kennel.',
    'Say panel, not channel.',
    'They play on the channel.',
    'Hey there, Daniel.',
    'Hey, hey, hey.',
    'Hey, hello.',
    'Hey you, come here.',
    'Hey Bill, the funnel.',
    'Hey Anna, the tunnel.',
    'Hey, pay attention.',
    'Hey, pale ale.',
    'Hey Kendall.',
    'Hey Randall.',
    'Hey Chanel.',
    'Hey, Pascal.',
    'Hey Nell, the bell.',
    'Eight panels.',
    'They made a panel.',
    'Weigh the parcel.',
    'Hey, Pablo.',
    'Hey, apple.',
    'Hey Manuel, the channel changed.',
    'Hey Samuel.',
    'Hey Daniel, hey Pamela.',
    'Hey, the kettle.',
    'Spaniel.',
    'A spaniel in a panel van.',
    'Hey, cancel that.',
    'Hey, hey panda.',
    'Hey, pencil.',
    'Hey, penal code.',
    'Hey, plan B.',
    'Hey, planet earth.',
    'Hey, pay pal.',
    'Hey, pan left.',
    'A bay window with a wooden panel.',
    'The gate panel rattles in the wind.',
    'The heating panel under the window is cold.',
    'Daniel fixed the control panel yesterday.',
    'Go to the channel and change it.',
    'The boat crossed the channel at night.',
    'Pamela painted the panel blue.',
    'He plays the piano at the hotel.',
    'Take the paper to the mailbox.',
    'A neighbour waved from the balcony.',
    'The train to the city leaves at noon.',
    'The pasta needs another five minutes.',
    'My phone battery is almost empty.',
    'The printer is out of paper again.',
    'Fold the towels and put them away.',
    'The light in the stairwell keeps flickering.',
    'Can you hear the rain on the roof?',
    'Bring the umbrella, it looks grey outside.',
    'The guests will arrive around seven.',
    'The dog barked at the postman.',
    'I left my keys on the kitchen table.',
    'Do we have enough chairs for everyone?',
    'The window in the attic does not close.',
    'Feed the fish before you go to bed.',
    'The garden hose has a hole in it.',
    'Turn on the fan in the bedroom.',
    'The soup is too hot to eat.',
    'Play some quiet music in the lounge.',
    'Hello, is anybody home?',
    'Okay, everyone, time for lunch.',
    'Hang the painting above the fireplace.',
]
# The renderings a long sentence is read at: (tempo, pitch in cents, in a room).
LONG_RENDERINGS = [(speed, pitch, room) for speed in (0.85, 1.0, 1.2) for pitch in (-200, 0, 200)
                   for room in (False, True)]
LONG_SNRS = [None, 20, 10]  # clean, then pink noise at 20 and 10 dB
LONG_TAKES = 2  # renderings of each sentence by each voice in each noise


def need(tool, package):
    if shutil.which(tool) is None:
        sys.exit(f'{tool} is missing: apt-get install {package}')


def variants():
    out = subprocess.run(['espeak-ng', '--voices=variant'], check=True, capture_output=True, text=True).stdout
    names = []
    for line in out.splitlines()[1:]:
        fields = line.split()
        if len(fields) >= 5 and fields[4].startswith('!v/'):
            names.append(fields[4][3:])
    return names


def speakers():
    """Every voice, then every variant on the voices in turn."""
    result = list(VOICES)
    for i, variant in enumerate(variants()):
        result.append(f'{VOICES[i % len(VOICES)]}+{variant}')
    return result


# sox dithers when it reduces to 16 bits and seeds its noises from the clock: without -R
# (repeatable) every cache held other samples, and a model built and scored on them gave
# shares up to 0.09 apart from one build folder to the next. A cache made before that is
# made again.
MADE_BY = 'sox -R, recorded voices 2, long sentence groups 1'


def render(out, voice, text, extra):
    """espeak-ng into a WAV, sox to 16 kHz mono 16-bit raw."""
    wav = out + '.wav'
    subprocess.run(['espeak-ng', '-v', voice, *extra, '-w', wav, text], check=True)
    subprocess.run(['sox', '-q', '-R', wav, '-r', str(RATE), '-c', '1', '-b', '16', '-e', 'signed-integer', '-t', 'raw',
                    out], check=True)
    os.remove(wav)


def render_recorded(out, synth, voice, text, effects=()):
    """flite or festival into a WAV, sox to 16 kHz mono 16-bit raw through `effects`."""
    wav = out + '.wav'
    if synth == 'flite':
        subprocess.run(['flite', '-voice', voice, '-t', text, '-o', wav], check=True)
    else:
        subprocess.run(['text2wave', '-eval', f'(voice_{voice})', '-o', wav], input=text.encode(), check=True,
                       stdout=subprocess.DEVNULL)
    subprocess.run(['sox', '-q', '-R', wav, '-r', str(RATE), '-c', '1', '-b', '16', '-e', 'signed-integer', '-t', 'raw',
                    out, *effects], check=True)
    os.remove(wav)


def rec_effects(speed, pitch, room):
    """sox effects for one rendering: room before the resample so the tail is kept."""
    # 6 dB of headroom first: a higher pitch or a room would clip some voices' peaks.
    effects = ['gain', '-6'] + (['tempo', '-s', str(speed)] if speed != 1.0 else [])
    effects += ['pitch', str(pitch)]
    if room:
        effects += ROOM + ['channels', '1']
    return effects + ['rate', str(RATE)]


def rerender(source, out, speed, pitch, room):
    """One rendering of a long sentence from its 16 kHz reading."""
    effects = ['gain', '-6'] + (['tempo', '-s', str(speed)] if speed != 1.0 else [])
    effects += ['pitch', str(pitch)] if pitch != 0 else []
    effects += ROOM + ['channels', '1'] if room else []
    raw = ['-r', str(RATE), '-c', '1', '-b', '16', '-e', 'signed-integer', '-t', 'raw']
    subprocess.run(['sox', '-q', '-R', *raw, source, *raw, out, *effects, 'rate', str(RATE)], check=True)


def sox_synth(out, seconds, *effect):
    subprocess.run(['sox', '-q', '-R', '-n', '-r', str(RATE), '-c', '1', '-b', '16', '-e', 'signed-integer', '-t', 'raw',
                    out, 'synth', str(seconds), *effect], check=True)


def load(path):
    import numpy as np
    return np.fromfile(path, dtype='<i2').astype(np.float64)


def save(path, samples):
    import numpy as np
    np.clip(np.round(samples), -32768, 32767).astype('<i2').tofile(path)


def rms(samples):
    import numpy as np
    return float(np.sqrt(np.mean(samples ** 2)))


def make(cache):
    import numpy as np
    for sub in ('render', 'phrase', 'stream', 'noise'):
        os.makedirs(os.path.join(cache, sub), exist_ok=True)
    path = lambda *parts: os.path.join(cache, *parts)
    lines = []
    jobs = []
    everyone = speakers()
    clips = []  # (group, file)
    for s, speaker in enumerate(everyone):
        seen = 'model' if s % 2 == 0 else 'unseen'
        if seen == 'model':
            out = path('render', f'm{s}.raw')
            jobs.append((out, speaker, PHRASE, []))
            lines.append(f'model {out}')
        for speed in SPEEDS:
            for pitch in PITCHES:
                out = path('render', f'p{s}_s{speed}_p{pitch}.raw')
                jobs.append((out, speaker, PHRASE, ['-s', str(speed), '-p', str(pitch)]))
                clips.append((seen, out))
    for v, voice in enumerate(CALIBRATION_VOICES):
        for i, text in enumerate(CALIBRATION):
            out = path('render', f'c{v}_{i}.raw')
            jobs.append((out, voice, text, []))
            lines.append(f'calibration {out}')
    sentences = []
    for v, voice in enumerate(SENTENCE_VOICES):
        for i, text in enumerate(HELD_OUT):
            out = path('render', f'h{v}_{i}.raw')
            jobs.append((out, voice, text, []))
            sentences.append(out)
    rec_jobs = []
    for r, (speaker, synth, voice) in enumerate(RECORDED):
        seen = 'rec_model' if speaker in MODEL_SPEAKERS else 'rec_unseen'
        for speed in REC_SPEEDS:
            for pitch in REC_PITCHES:
                for room in (False, True):
                    out = path('render', f'rp{r}_s{speed}_p{pitch}_{"room" if room else "dry"}.raw')
                    rec_jobs.append((out, synth, voice, PHRASE, rec_effects(speed, pitch, room)))
                    clips.append((seen, out))
    for r, (speaker, synth, voice) in enumerate(REC_CALIBRATION_VOICES):
        assert speaker in MODEL_SPEAKERS
        for i, text in enumerate(CALIBRATION):
            out = path('render', f'rc{r}_{i}.raw')
            rec_jobs.append((out, synth, voice, text, ()))
            lines.append(f'rec_calibration {out}')
    lines.append(f'calibration_voices {len(CALIBRATION_VOICES)}')
    rec_sentences = []
    for r, (speaker, synth, voice) in enumerate(RECORDED):
        for i, text in enumerate(HELD_OUT_REC):
            out = path('render', f'rh{r}_{i}.raw')
            rec_jobs.append((out, synth, voice, text, ()))
            rec_sentences.append(out)
    # The long groups: each voice's reading of each sentence once, then sox's renderings of it.
    long_jobs, long_effects, long_chunks = [], {}, []
    for r, (speaker, synth, voice) in enumerate(RECORDED):
        seen = 'rec-long-model' if speaker in MODEL_SPEAKERS else 'rec-long-unseen'
        for i, text in enumerate(LONG_SENTENCES):
            long_jobs.append((path('render', f'rl{r}_{i}.raw'), synth, voice, text, ('rate', str(RATE))))
        for n, snr in enumerate(LONG_SNRS):
            for k in range(LONG_TAKES):
                files = []
                for i in range(len(LONG_SENTENCES)):
                    # A rotation through the renderings, different for each voice, noise and take.
                    speed, pitch, room = LONG_RENDERINGS[(i * 7 + r * 5 + n * 3 + k * 9) % len(LONG_RENDERINGS)]
                    out = path('render', f'rl{r}_{i}_s{speed}_p{pitch}_{"room" if room else "dry"}.raw')
                    long_effects[out] = (path('render', f'rl{r}_{i}.raw'), out, speed, pitch, room)
                    files.append(out)
                name = f'{seen}-{"clean" if snr is None else f"snr{snr}"}'
                long_chunks.append((name, snr, path('stream', f'{name}_{r}_{k}.raw'), files))
    effect_jobs = list(long_effects.values())
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        futures = [pool.submit(render, *job) for job in jobs]
        futures += [pool.submit(render_recorded, *job) for job in rec_jobs + long_jobs]
        for future in futures:
            future.result()
        for future in [pool.submit(rerender, *job) for job in effect_jobs]:
            future.result()

    # Noises from sox, set to their RMS level here.
    seconds = STREAM_SECONDS
    sox_synth(path('noise', 'white.raw'), seconds, 'whitenoise')
    sox_synth(path('noise', 'pink.raw'), seconds, 'pinknoise')
    # Mains hum: a 50 Hz square wave's odd harmonics below 1 kHz.
    sox_synth(path('noise', 'hum.raw'), seconds, 'square', '50', 'lowpass', '1000')
    streams = [('silence', np.zeros(seconds * RATE))]
    for colour in ('white', 'pink'):
        noise = load(path('noise', f'{colour}.raw'))
        for level in LEVELS_DBFS:
            streams.append((f'{colour}{level}', noise / rms(noise) * 32768 * 10 ** (level / 20)))
    hum = load(path('noise', 'hum.raw'))
    streams.append(('hum-20', hum / rms(hum) * 32768 * 10 ** (-20 / 20)))
    # The held-out sentences one after another, 1 s apart.
    gap = np.zeros(RATE)
    held = np.concatenate([part for f in sentences for part in (load(f), gap)])
    streams.append(('sentences', held))
    streams.append(('rec-sentences', np.concatenate([part for f in rec_sentences for part in (load(f), gap)])))
    for name, samples in streams:
        out = path('stream', f'{name}.raw')
        save(out, samples)
        lines.append(f'stream {name} {out}')
    # The long groups, a stream file a voice, noise and take (a group is several): each
    # sentence and the 1 s after it in pink noise at the SNR over that sentence's speech level.
    pink_unit = load(path('noise', 'pink.raw'))
    pink_unit /= rms(pink_unit)
    for c, (name, snr, out, files) in enumerate(long_chunks):
        parts = []
        for f, source in enumerate(files):
            speech = load(source)
            part = np.concatenate([speech, gap])
            if snr is not None:
                loud = speech[np.abs(speech) > 0.05 * np.abs(speech).max()]
                offset = ((c * 131 + f) * 7919 * 16) % (len(pink_unit) - len(part))
                part = part + pink_unit[offset:offset + len(part)] * rms(loud) / 10 ** (snr / 20)
            parts.append(part)
        save(out, np.concatenate(parts))
        lines.append(f'stream {name} {out}')

    # Each phrase with 0.5 s before and 0.8 s after it; the noisy ones with pink noise at
    # the SNR over the speech's level, from a noise stretch of its own for each clip.
    pink = load(path('noise', 'pink.raw'))
    pink /= rms(pink)
    for n, (seen, source) in enumerate(clips):
        speech = load(source)
        padded = np.concatenate([np.zeros(RATE // 2), speech, np.zeros(RATE * 8 // 10)])
        name = os.path.basename(source)
        out = path('phrase', f'clean_{name}')
        save(out, padded)
        lines.append(f'phrase {seen}_clean {out}')
        loud = speech[np.abs(speech) > 0.05 * np.abs(speech).max()]
        level = rms(loud)
        for snr in (REC_SNRS if seen.startswith('rec_') else SNRS):
            offset = (n * 7919 * 16) % (len(pink) - len(padded))
            mixed = padded + pink[offset:offset + len(padded)] * level / 10 ** (snr / 20)
            out = path('phrase', f'snr{snr}_{name}')
            save(out, mixed)
            lines.append(f'phrase {seen}_snr{snr} {out}')
    with open(path('manifest.tmp'), 'w', encoding='utf-8') as f:
        f.write('\n'.join(lines) + '\n')
    os.rename(path('manifest.tmp'), path('manifest.txt'))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    need('espeak-ng', 'espeak-ng')
    need('sox', 'sox')
    need('flite', 'flite')
    need('text2wave', 'festival')
    for voice, package in (('cmu_us_slt_arctic_hts', 'festvox-us-slt-hts'), ('kal_diphone', 'festvox-kallpc16k'),
                           ('ked_diphone', 'festvox-kdlpc16k')):
        if not any(os.path.isdir(os.path.join(root, voice)) for root in ('/usr/share/festival/voices/us',
                                                                          '/usr/share/festival/voices/english')):
            sys.exit(f'festival voice {voice} is missing: apt-get install {package}')
    try:
        import numpy  # noqa: F401
    except ImportError:
        sys.exit('numpy is missing: apt-get install python3-numpy')
    cache = sys.argv[1]
    os.makedirs(cache, exist_ok=True)
    with open(os.path.join(cache, '.lock'), 'w') as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        stamp = os.path.join(cache, 'made_by')
        made_by = ''
        if os.path.exists(stamp):
            with open(stamp, encoding='utf-8') as f:
                made_by = f.read().strip()
        if made_by != MADE_BY or not os.path.exists(os.path.join(cache, 'manifest.txt')):
            make(cache)
            with open(stamp, 'w', encoding='utf-8') as f:
                f.write(MADE_BY + '\n')


if __name__ == '__main__':
    main()
