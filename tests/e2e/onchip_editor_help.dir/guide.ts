; on-chip trigger program
