# Text statistics over a paragraph: word frequencies with Counter,
# sentence splitting with re, longest words, letter histogram.
import re
from collections import Counter

text = """It was the best of times, it was the worst of times, it was the age of
wisdom, it was the age of foolishness, it was the epoch of belief, it was the
epoch of incredulity, it was the season of Light, it was the season of
Darkness. It was the spring of hope! It was the winter of despair? We had
everything before us, we had nothing before us."""
words = re.findall(r"[a-z']+", text.lower())
freq = Counter(words)
print(len(words), len(freq))
print(freq.most_common(6))
sentences = [s.strip() for s in re.split(r"[.!?]", text) if s.strip()]
print(len(sentences), [len(s.split()) for s in sentences])
longest = sorted(set(words), key=lambda w: (-len(w), w))[:5]
print(longest)
letters = Counter(ch for ch in text.lower() if ch.isalpha())
for ch, n in sorted(letters.items(), key=lambda kv: (-kv[1], kv[0]))[:5]:
    print(f"{ch} {'*' * (n // 4)} {n}")
print(re.sub(r"\s+", " ", text)[:60])
caps = re.findall(r"\b[A-Z][a-z]+\b", text)
print(caps, Counter(len(w) for w in words).most_common(3))
