// A function that gives the next number in [0, 1) of the sequence `seed` names.
export function seeded(seed: number): () => number
