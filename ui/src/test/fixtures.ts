// A signed-in account as desktop_account answers it.
export const alice = {
  user: { id: 'u1', username: 'alice', displayName: 'Alice', email: 'a@example.com' },
  balanceUsd: 12.5,
  usedUsd: 3,
  requestCount: 7,
  catalogOwner: 'o1',
};
